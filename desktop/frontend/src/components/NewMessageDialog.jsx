import { useEffect, useRef, useState } from 'react';
import { Maximize2, Minimize2, Paperclip, Send, X } from 'lucide-react';
import * as ipc from '../ipc/client.js';
import { deleteComposeDraft, loadComposeDraft, saveComposeDraft } from '../lib/drafts.js';
import { rejectionText } from '../lib/format.js';
import { useDialog } from '../hooks/useDialog.js';
import { CopyFieldButton, copyFieldKey, focusSoon } from './CopyFields.jsx';

const EMPTY = { to: '', cc: '', bcc: '', subject: '', body: '' };
const fileName = (p) => String(p).split(/[\\/]/).pop();

export default function NewMessageDialog({ open, accounts, activeAccount, initial = {}, onClose, onSent }) {
  const account = activeAccount || accounts[0] || null;
  const accountName = account?.name ?? '';
  const [f, setF] = useState(EMPTY);
  const [showCc, setShowCc] = useState(false);
  const [showBcc, setShowBcc] = useState(false);
  const [attachments, setAttachments] = useState([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState(null);
  const [maximized, setMaximized] = useState(false);
  const [shake, setShake] = useState(false);
  const [status, setStatus] = useState('idle');
  const loaded = useRef(false);
  const ccRef = useRef(null);
  const bccRef = useRef(null);
  useDialog(open, onClose);

  useEffect(() => {
    if (!open) { loaded.current = false; return; }
    const d = loadComposeDraft(accountName);
    const pick = (k) => initial[k] || d?.[k] || '';
    const next = { to: pick('to'), cc: pick('cc'), bcc: pick('bcc'), subject: pick('subject'), body: pick('body') };
    setF(next);
    setShowCc(!!next.cc);
    setShowBcc(!!next.bcc);
    setAttachments(d?.attachments || []);
    setStatus(d ? 'saved' : 'idle');
    setError(null);
    loaded.current = true;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const anything = Object.values(f).some((v) => v.trim() !== '') || attachments.length > 0;
  useEffect(() => {
    if (!open || !loaded.current) return undefined;
    if (!anything) {
      deleteComposeDraft(accountName);
      setStatus('idle');
      return undefined;
    }
    setStatus('saving');
    const t = setTimeout(() => {
      saveComposeDraft(accountName, { ...f, attachments });
      setStatus('saved');
    }, 280);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [f, attachments, open]);

  if (!open) return null;
  const set = (k) => (e) => setF((x) => ({ ...x, [k]: e.target.value }));
  const openCc = () => { setShowCc(true); focusSoon(ccRef); };
  const openBcc = () => { setShowBcc(true); focusSoon(bccRef); };
  const reset = () => { setF(EMPTY); setAttachments([]); setShowCc(false); setShowBcc(false); };

  const send = async () => {
    if (!f.to.trim() || !f.subject.trim() || !f.body.trim()) {
      setError('Please fill in all required fields (Recipient, Subject, and Body).');
      return;
    }
    setSending(true);
    setError(null);
    try {
      const outcome = ipc.sentOutcome(await ipc.sendEmail({ to: f.to.trim(), subject: f.subject.trim(), body: f.body,
        account: accountName || null, cc: f.cc.trim() || null, bcc: f.bcc.trim() || null,
        attachments: attachments.length ? attachments : null }));
      deleteComposeDraft(accountName);
      loaded.current = false;
      reset();
      onSent(outcome);
      onClose();
    } catch (e) {
      setError(rejectionText(e, 'Failed to send email'));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => {
      if (e.target !== e.currentTarget) return;
      if (!anything) onClose();
      else { setShake(true); setTimeout(() => setShake(false), 450); }
    }}>
      <form className={`modal compose-dialog${maximized ? ' maximized' : ''}${shake ? ' shake' : ''}`} role="dialog" aria-modal="true" aria-label="New Message"
        onSubmit={(e) => { e.preventDefault(); send(); }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); send(); return; }
          const field = copyFieldKey(e);
          if (field) { e.preventDefault(); (field === 'cc' ? openCc : openBcc)(); }
        }}>
        <div className="modal-head" title="Double-click header to toggle full screen" onDoubleClick={() => setMaximized((m) => !m)}>
          <h3>New Message</h3>
          {status === 'saving' && <span className="pill" title="Autosaving draft...">Saving...</span>}
          {status === 'saved' && <span className="pill" title="New Message Draft saved locally • Retained indefinitely for this account">Draft saved</span>}
          <span className="spacer" />
          <button type="button" className="icon-btn" title={maximized ? 'Restore window size' : 'Maximize window'} onClick={() => setMaximized((m) => !m)}>{maximized ? <Minimize2 size={14} /> : <Maximize2 size={14} />}</button>
          <button type="button" className="icon-btn" title="Close (draft saved indefinitely)" aria-label="Close" onClick={onClose}><X size={14} /></button>
        </div>
        <div className="field-row"><span className="muted">From:</span>
          <span className="pill" title={`Sending from ${accountName || 'Default'} (${account?.email ?? ''}). To compose from a different account, switch active account before creating a message.`}>{accountName || 'Default'} {account?.email}</span></div>
        <div className="field-row"><label>To<input type="email" required autoFocus placeholder="name@example.com" value={f.to} onChange={set('to')} data-testid="compose-to" /></label>
          {!showCc && <CopyFieldButton field="cc" label="Cc" onClick={openCc} />}
          {!showBcc && <CopyFieldButton field="bcc" label="Bcc" onClick={openBcc} />}</div>
        {showCc && <div className="field-row"><label>Cc<input ref={ccRef} placeholder="cc@example.com" value={f.cc} onChange={set('cc')} /></label></div>}
        {showBcc && <div className="field-row"><label>Bcc<input ref={bccRef} placeholder="bcc@example.com" value={f.bcc} onChange={set('bcc')} /></label></div>}
        <div className="field-row"><label>Subject<input required placeholder="What is this email about?" value={f.subject} onChange={set('subject')} data-testid="compose-subject" /></label></div>
        <textarea required className="compose-body" placeholder="Write your email here..." value={f.body} onChange={set('body')} data-testid="compose-body" />
        {attachments.length > 0 && <div className="chips">{attachments.map((p) => (
          <span key={p} className="chip">{fileName(p)}<button type="button" className="icon-btn" title="Remove attachment" onClick={() => setAttachments((a) => a.filter((x) => x !== p))}><X size={11} /></button></span>))}</div>}
        {error && <div className="error-box" role="alert">{error}</div>}
        <div className="modal-foot">
          <button type="button" className="btn btn-sm" title="Attach files to message" onClick={async () => {
            try {
              const files = await ipc.pickFiles('Select files to attach');
              setAttachments((a) => [...a, ...(files || []).filter((x) => !a.includes(x))]);
            } catch (e) { console.error('Failed to pick attachments:', e); }
          }}><Paperclip size={13} /> Attach Files</button>
          <span className="spacer" />
          {anything && <button type="button" className="btn btn-sm" title="Discard draft and reset all fields" onClick={() => { deleteComposeDraft(accountName); reset(); onClose(); }}>Discard</button>}
          <button type="button" className="btn btn-sm" onClick={onClose}>Cancel</button>
          <button type="submit" className="btn btn-primary btn-sm" disabled={sending}><Send size={13} /> {sending ? 'Sending...' : 'Send'}</button>
        </div>
      </form>
    </div>
  );
}
