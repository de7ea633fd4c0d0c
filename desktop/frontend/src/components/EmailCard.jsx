import { forwardRef, useCallback, useEffect, useRef, useState } from 'react';
import { Copy, Download, Paperclip, Sparkles } from 'lucide-react';
import './CardIcon.jsx';
import HtmlCanvas from './HtmlCanvas.jsx';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { formatFullDate, formatListTime, formatSize, rejectionText } from '../lib/format.js';
import { bodyIsHtml } from '../lib/html.js';
import { PASSWORD_FIELD_ADVICE, accountLoginText } from '../lib/wizard.js';
import { causeOf, loginRefused } from '../lib/outcomes.js';
import { cacheKey, messageDetails } from '../lib/answerCache.js';
import { useStableCallback } from '../hooks/useStableCallback.js';

// What a card shows for a detail: its body as HTML or as text, as qel names its kind. `html` holds
// the body of a read that asked for HTML, `page` whether that body is a page (a message without an
// HTML part gives its text there).
const bodiesOf = (d) => (bodyIsHtml(d) ? { html: d.body, page: true, text: null, raw: null } : { html: null, page: false, text: d?.body ?? '', raw: null });

const ALL = '__ALL__';

const EmailCard = forwardRef(function EmailCard({
  entry, open, focused, tabbable, index, account, address, isDemo, starred, replyMode, hasDraft,
  onToggle, onReply, onForward, onStar, onReadToggle, onQuote, onDelete, onRead, showToast, onDetail,
}, ref) {
  // A reply just sent (`entry.local`) shows what was sent until the Sent folder's copy replaces it:
  // there is nothing to fetch or act on yet.
  const local = entry.local || null;
  // A message opened before shows at once: its content never changes under its folder and UID.
  const detailKey = cacheKey(account, entry.folder, entry.uid);
  const [detail, setDetail] = useState(() => (local ? { sender: 'You', to: local.to || null, body: local.body, body_type: 'text/plain' } : messageDetails.peek(detailKey) ?? null));
  const fromMemory = useRef(!local && !!detail);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(null);
  const [viewMode, setViewMode] = useState(() => (local || (detail && !bodyIsHtml(detail)) ? 'text' : 'html'));
  const [bodies, setBodies] = useState(() => (local ? { html: null, page: false, text: local.body, raw: null } : detail ? bodiesOf(detail) : { html: null, page: false, text: null, raw: null }));
  const [switching, setSwitching] = useState(false);
  const [copied, setCopied] = useState(false);
  const [downloading, setDownloading] = useState(null);
  const [showFull, setShowFull] = useState(true);
  const alive = useRef(true);
  // Whether the card is open in the last committed render: an answer that comes after it closed
  // is left alone.
  const stillOpen = useStableCallback(() => open);
  useEffect(() => () => { alive.current = false; }, []);

  const load = useCallback(() => {
    const start = logger.renderStart('EmailBubble', `Fetch UID #${entry.uid} body`);
    setLoading(true);
    setError(null);
    ipc.getEmail(entry.uid, entry.folder, true, account).then((d) => {
      if (!alive.current || !stillOpen()) return;
      logger.renderDone('EmailBubble', start, `Received UID #${entry.uid} body (${String(d?.body ?? '').length} bytes)`);
      setDetail(d);
      fromMemory.current = false;
      if (d) messageDetails.set(detailKey, d);
      onDetail?.(entry.uid, d);
      if (bodyIsHtml(d)) {
        setViewMode('html');
        setBodies((b) => ({ ...b, html: d.body, page: true }));
      } else {
        setViewMode('text');
        setBodies((b) => ({ ...b, text: d?.body ?? '' }));
      }
      if (!entry.read) onRead(entry.uid, entry.folder);
    }, (e) => {
      if (!alive.current) return;
      logger.renderDone('EmailBubble', start, `Failed UID #${entry.uid} body`);
      // A refused login: qel's cause, then the window's own way to give the new password.
      const cause = loginRefused(e) ? causeOf(e) : null;
      setError(cause ? `${cause}\n${PASSWORD_FIELD_ADVICE}`
        : accountLoginText(rejectionText(e, 'Failed to load email body'), { email: address }));
    }).finally(() => alive.current && setLoading(false));
  }, [entry, account, address, onRead, onDetail, detailKey, stillOpen]);

  useEffect(() => {
    if (!open) return;
    if (!detail && !loading && !error) load();
    // A detail from memory was not read through qel this time: an unread message is read again
    // behind it, which also marks it read on the server.
    else if (detail && !entry.read && fromMemory.current && !loading) load();
    else if (detail && !entry.read) onRead(entry.uid, entry.folder);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const switchMode = (m) => {
    if (m === viewMode) return;
    logger.uiState('EmailBubble', `UID #${entry.uid} switch viewMode -> "${m}"`);
    setViewMode(m);
    if (bodies[m] !== null) return;
    setSwitching(true);
    const p = m === 'raw' ? ipc.getEmailRaw(entry.uid, entry.folder, account).then((v) => ({ raw: v ?? '' }))
      : ipc.getEmail(entry.uid, entry.folder, m === 'html', account).then((d) => (m === 'html' ? { html: d?.body ?? '', page: bodyIsHtml(d) } : { text: d?.body ?? '' }));
    p.then((v) => alive.current && setBodies((b) => ({ ...b, ...v })), (e) => {
      console.error('View mode switch failed:', e);
      if (alive.current) setBodies((b) => ({ ...b, [m]: m === 'raw' ? '' : detail?.body ?? '', ...(m === 'html' ? { page: bodyIsHtml(detail) } : {}) }));
    }).finally(() => alive.current && setSwitching(false));
  };

  const quote = async () => {
    if (!detail) {
      onToggle(true);
      return;
    }
    let text = bodies.text;
    if (text === null) {
      if (!bodyIsHtml(detail)) text = detail.body;
      else {
        try {
          text = (await ipc.getEmail(entry.uid, entry.folder, false, account)).body;
        } catch {
          text = new DOMParser().parseFromString(bodies.html || detail.body, 'text/html').body.textContent || '';
        }
      }
    }
    const q = Array.from(String(text ?? '')).slice(0, 250).join('').trim().replace(/\n/g, '\n> ');
    onQuote(`> ${q}\n\n`, entry, detail);
  };

  const download = async (name) => {
    if (downloading) return;
    setDownloading(name || ALL);
    try {
      const r = await ipc.saveAttachment(entry.uid, name || null, entry.folder, account);
      if (r?.success) {
        // qel may have saved the file under another name ("contract (1).pdf" beside an earlier one).
        const saved = Array.isArray(r.saved_files) && r.saved_files.length === 1 ? r.saved_files[0] : name;
        showToast(name ? `Downloaded "${saved}" to ${r.destination_dir}` : `Downloaded All attachments to ${r.destination_dir}`, 'success',
          { label: 'Open Folder', onClick: () => ipc.openFolder(r.destination_dir).catch((e) => console.error('Failed to open folder:', e)) });
      } else showToast(r?.message || 'Failed to download attachment', 'error');
    } catch (e) {
      showToast(rejectionText(e, 'Error downloading attachment'), 'error');
    } finally {
      if (alive.current) setDownloading(null);
    }
  };

  const isNewsletter = detail?.is_newsletter || entry.is_newsletter;
  const stop = (fn) => (e) => { e.stopPropagation(); fn(); };
  const body = viewMode === 'html' ? bodies.html ?? detail?.body : viewMode === 'text' ? bodies.text ?? detail?.body : bodies.raw;
  const page = bodies.html !== null ? bodies.page : bodyIsHtml(detail);
  const long = detail && (String(detail.body).length > 280 || String(detail.body).split('\n').length > 7);
  const attachments = detail?.attachments || [];

  return (
    <div ref={ref} className={`email-card${open ? ' open' : ''}${entry.is_from_me ? ' from-me' : ''}${focused ? ' kbd-focused' : ''}`}
      tabIndex={tabbable ? 0 : -1} data-email-card={index} data-testid="email-card">
      <div className="ec-head" role="button" title={open ? 'Click to collapse email' : 'Click to open email'} onClick={() => onToggle(!open)}>
        <span className="ec-subject" dir="auto">{entry.subject || '(No Subject)'}</span>
        {entry.is_from_me && <span className="pill pill-you" title="Sent by you">You</span>}
        {replyMode && <span className="pill pill-reply" title="Currently replying to this message">Replying</span>}
        {!replyMode && hasDraft && <span className="pill pill-draft" title="Has unsent draft reply">Draft</span>}
        {isNewsletter && <span className="pill" title="Mailing list / Newsletter">Newsletter</span>}
        {!entry.read && <span className="pill pill-unread">UNREAD</span>}
        <span className="spacer" />
        <span className="muted small" title={formatFullDate(entry.timestamp)}>{entry.timestamp ? formatListTime(entry.timestamp) : entry.date}</span>
        {!local && <div className="ec-actions" data-card-actions="true">
          <button data-icon="reply" className="icon-btn" tabIndex={tabbable ? 0 : -1} title={replyMode === 'reply' ? 'Hide reply box' : 'Reply to this email'} aria-label="Reply" onClick={stop(() => onReply(entry, detail, 'reply'))} />
          <button data-icon="reply-all" className="icon-btn" tabIndex={tabbable ? 0 : -1} title={replyMode === 'replyAll' ? 'Hide reply box' : 'Reply all to this email thread'} aria-label="Reply all" onClick={stop(() => onReply(entry, detail, 'replyAll'))} />
          <button data-icon="forward" className="icon-btn" tabIndex={tabbable ? 0 : -1} title="Forward this email" aria-label="Forward" onClick={stop(() => onForward(entry, detail))} />
          <button data-icon={starred ? 'star-filled' : 'star'} className="icon-btn" tabIndex={tabbable ? 0 : -1} title={starred ? 'Unstar email' : 'Star email'} aria-label="Star" onClick={stop(() => onStar(entry.uid, !starred, entry.folder))} />
          <button data-icon={entry.read ? 'mail' : 'mail-open'} className="icon-btn" tabIndex={tabbable ? 0 : -1} title={entry.read ? 'Mark as unread' : 'Mark as read'} aria-label="Toggle read" onClick={stop(() => onReadToggle(entry.uid, !entry.read, entry.folder))} />
          <button data-icon="quote" className="icon-btn" tabIndex={tabbable ? 0 : -1} title="Quote in reply" aria-label="Quote" onClick={stop(quote)} />
          <button data-icon="trash" className="icon-btn danger" tabIndex={tabbable ? 0 : -1} title="Delete email" aria-label="Delete" onClick={stop(() => onDelete(entry))} />
        </div>}
      </div>
      {open && (
        <div className="ec-body">
          {isDemo && (
            <div className="alert">
              <Sparkles size={14} /> <strong>Demo Sandbox</strong> — You are viewing an offline sample email. Connect your real mailbox to start receiving and sending live emails.
              <button className="btn btn-xs" title="Open account setup wizard" onClick={() => window.dispatchEvent(new Event('nuvra:open-account-setup'))}>Connect Account</button>
            </div>
          )}
          {loading && !detail && <div className="placeholders"><div /><div /><div /></div>}
          {error && (
            <div className="error-box">{error} <button className="btn btn-xs" onClick={() => { setError(null); load(); }}>Retry</button></div>
          )}
          {detail && (
            <>
              <div className="envelope">
                <div><span className="muted">From:</span> {detail.sender || detail.sender_email}{isNewsletter && <span className="pill">Newsletter</span>}</div>
                {detail.to && <div><span className="muted">To:</span> {detail.to}</div>}
                {detail.cc && <div><span className="muted">Cc:</span> {detail.cc}</div>}
                {detail.reply_to && detail.reply_to !== detail.sender_email && <div><span className="muted">Reply-To:</span> {detail.reply_to}</div>}
              </div>
              {!local && <div className="mode-pills">
                {[['html', 'HTML', 'Rich HTML display'], ['text', 'Text', 'Plain text display'], ['raw', 'Raw', 'Raw MIME email stream']].map(([m, l, t]) => (
                  <button key={m} className={`pill-btn${viewMode === m ? ' active' : ''}`} title={t} onClick={() => switchMode(m)}>{l}</button>
                ))}
              </div>}
              {switching ? <div className="placeholders"><div /><div /></div> : (
                <div className={`ec-content${!showFull ? ' collapsed' : ''}`}>
                  {viewMode === 'html' && (page ? <HtmlCanvas html={body} /> : <pre className="text-body">{body || '(Empty email body)'}</pre>)}
                  {viewMode === 'text' && <pre className="text-body" data-testid="text-body">{bodies.text || detail.body || '(Empty email body)'}</pre>}
                  {viewMode === 'raw' && (
                    <div className="raw">
                      <div className="raw-bar">Raw MIME Message Stream
                        <button className="btn btn-xs" title="Copy raw MIME to clipboard" onClick={() => {
                          navigator.clipboard?.writeText(bodies.raw || '').catch(() => {});
                          setCopied(true);
                          setTimeout(() => setCopied(false), 2000);
                        }}><Copy size={12} /> {copied ? 'Copied' : 'Copy Raw'}</button>
                      </div>
                      <pre data-testid="raw-body">{bodies.raw || '(Empty raw email)'}</pre>
                    </div>
                  )}
                </div>
              )}
              {attachments.length > 0 && (
                <div className="attachments">
                  <span className="muted"><Paperclip size={12} /> Attachments ({attachments.length})</span>
                  {attachments.map((a) => (
                    <button key={a.filename} className="chip" disabled={!!downloading} title={`Click to download "${a.filename}" to Downloads folder`}
                      onClick={() => download(a.filename)}><span dir="auto">{a.filename}</span> ({formatSize(a.size)})</button>
                  ))}
                  {attachments.length > 1 && (
                    <button className="btn btn-xs" disabled={!!downloading} title="Download all attachments to Downloads folder" onClick={() => download(null)}>
                      <Download size={12} /> {downloading === ALL ? 'Downloading All...' : 'Download All'}
                    </button>
                  )}
                </div>
              )}
              {long && <button className="collapse-bar" onClick={() => (showFull ? onToggle(false) : setShowFull(true))}>Collapse message</button>}
            </>
          )}
        </div>
      )}
    </div>
  );
});

export default EmailCard;
