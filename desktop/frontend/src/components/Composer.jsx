import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Maximize2, Minimize2, Paperclip, Send, X } from 'lucide-react';
import ConfirmDialog from './ConfirmDialog.jsx';
import { CopyFieldButton, copyFieldKey, focusSoon } from './CopyFields.jsx';
import { toastRoomChanged } from './Toast.jsx';
import * as ipc from '../ipc/client.js';
import { formatListTime, messageLabel, messageSender } from '../lib/format.js';
import { KEYS, readComposerHeight, writeKey } from '../lib/storage.js';
import { createFieldStore, useField } from '../lib/fieldStore.js';
import Field from './Field.jsx';

const fileName = (p) => String(p).split(/[\\/]/).pop();

// What the composer's parts show of the reply being written (lib/replyDraft.js): each reads only
// its own part, so a key typed draws the text box, and the Send button only when the text starts
// or stops being blank.
const hasText = (d) => d.text.trim() !== '';

function DraftStatus({ draft }) {
  const status = useField(draft, (d) => d.status);
  if (status === 'saving') return <span className="muted small composer-draft" title="Autosaving draft...">Saving...</span>;
  if (status === 'saved') return <span className="muted small composer-draft" title="Reply draft saved • Retained for 30 days of inactivity (opening refreshes timer)">Draft saved</span>;
  return null;
}

// The text box names whom the reply goes to: the To field as typed, else the sender.
function ReplyText({ draft, recipients, sender, textRef, onKeyDown }) {
  const text = useField(draft, (d) => d.text);
  const to = useField(recipients, (v) => v.to);
  return <textarea ref={textRef} className="composer-text" data-testid="reply-text" placeholder={`Write a reply to ${to || sender || ''}...`} value={text}
    onChange={(e) => draft.setText(e.target.value)} onKeyDown={onKeyDown} />;
}

function SendButton({ draft, sending, onClick }) {
  const ready = useField(draft, hasText);
  return (
    <button className="btn btn-primary btn-sm" title="Send reply (Ctrl+Enter)" disabled={!ready || sending} onClick={onClick}>
      <Send size={13} /> {sending ? 'Sending...' : 'Send'}</button>
  );
}

export default function Composer({ mb, reply, target, timeline }) {
  const sender = mb.selectedSender;
  const account = mb.activeAccount;
  // The recipients as typed live in a field store, like the text: a key draws its field alone.
  const [recipients] = useState(() => createFieldStore({ to: reply.initialReplyTo, cc: reply.initialReplyCc, bcc: '' }));
  const [showCc, setShowCc] = useState(!!reply.initialReplyCc);
  const [showBcc, setShowBcc] = useState(false);
  const [replyAll, setReplyAll] = useState(reply.replyAllDefault);
  const [attachments, setAttachments] = useState([]);
  const [height, setHeight] = useState(readComposerHeight);
  const [confirm, setConfirm] = useState(false);
  const textRef = useRef(null);
  const ccRef = useRef(null);
  const bccRef = useRef(null);
  const drag = useRef(null);

  useEffect(() => recipients.set({ to: reply.initialReplyTo || sender?.sender || sender?.sender_email || '' }),
    [recipients, reply.initialReplyTo, sender?.sender, sender?.sender_email, target?.uid]);
  useEffect(() => {
    recipients.set({ cc: reply.initialReplyCc });
    if (reply.initialReplyCc) setShowCc(true);
    else if (reply.activeReplyMode !== 'replyAll') setShowCc(false);
  }, [recipients, reply.initialReplyCc, target?.uid, reply.replyAllDefault, reply.activeReplyMode]);
  useEffect(() => setReplyAll(reply.replyAllDefault), [reply.replyAllDefault]);
  useEffect(() => {
    const t = setTimeout(() => textRef.current?.focus(), 60);
    return () => clearTimeout(t);
  }, [target?.uid]);

  // The toasts keep clear of the composer's buttons, wherever its height puts them.
  useLayoutEffect(() => {
    toastRoomChanged();
    return () => setTimeout(toastRoomChanged, 0);
  }, []);

  const storeHeight = (h) => { setHeight(h); writeKey(KEYS.composerHeight, String(h)); };
  const onDragStart = (e) => {
    drag.current = { y: e.clientY, h: height };
    const move = (ev) => {
      const max = Math.max(window.innerHeight - 70, 220);
      setHeight(Math.min(max, Math.max(120, drag.current.h + (drag.current.y - ev.clientY))));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      setHeight((h) => { writeKey(KEYS.composerHeight, String(Math.round(h))); return h; });
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const { draft } = reply;
  const canSend = () => hasText(draft.get()) && !reply.sendingReply;
  // Read when the confirmation opens: it is drawn with the composer then.
  const replyText = confirm ? draft.get().text : '';
  const { to, cc, bcc } = confirm ? recipients.get() : { to: '', cc: '', bcc: '' };
  const mode = reply.activeReplyMode || 'reply';
  const earlier = timeline.length > 1 && target && timeline[timeline.length - 1]?.uid !== target.uid;
  const subject = String(target?.subject || '').replace(/^re:\s*/i, '');
  const targetLabel = messageLabel(target, sender);

  const openCc = () => { setShowCc(true); focusSoon(ccRef); };
  const openBcc = () => { setShowBcc(true); focusSoon(bccRef); };

  const pick = async () => {
    try {
      const files = await ipc.pickFiles('Select files to attach');
      setAttachments((a) => [...a, ...(files || []).filter((f) => !a.includes(f))]);
    } catch (e) {
      console.error('Failed to pick attachments:', e);
    }
  };

  return (
    <div className="composer" style={{ height }} data-testid="composer" onKeyDown={(e) => {
      const field = copyFieldKey(e);
      if (field) { e.preventDefault(); (field === 'cc' ? openCc : openBcc)(); }
    }}>
      <div className="composer-handle" title="Drag to resize reply box (Double-click to reset)" onMouseDown={onDragStart} onDoubleClick={() => storeHeight(160)} />
      <div className="composer-banner">
        <strong>Replying</strong>
        <span className={`chip${earlier ? ' earlier' : ''}`} data-testid="reply-target" title={earlier ? `Replying to an earlier email (${targetLabel}). Click 'Reply' on any other message in the timeline to change targets.` : `Replying to ${targetLabel}`}>
          <span className="ellipsis" dir="auto">{messageSender(target, sender)}</span> {earlier && 'Earlier'} {formatListTime(target?.timestamp)}</span>
        <span className="ellipsis composer-subject" dir="auto">Re: {subject}</span>
        <span className="muted small ellipsis composer-as">as {account?.email} ({account?.name})</span>
        <span className="spacer" />
        <DraftStatus draft={draft} />
        <button className={`pill-btn${mode === 'reply' ? ' active' : ''}`} title="Reply to sender only" onClick={() => { setShowCc(false); recipients.set({ cc: '' }); reply.handleComposerModeChange('reply'); }}>Reply</button>
        <button className={`pill-btn${mode === 'replyAll' ? ' active' : ''}`} title="Reply to all recipients" onClick={() => reply.handleComposerModeChange('replyAll')}>Reply All</button>
        <button className="icon-btn" title={height >= 280 ? 'Collapse reply box (to 160px)' : 'Expand reply box (to 360px)'}
          onClick={() => storeHeight(height >= 300 ? 160 : Math.max(window.innerHeight - 120, 360))}>{height >= 280 ? <Minimize2 size={14} /> : <Maximize2 size={14} />}</button>
        <button className="icon-btn" title="Close reply box (Esc)" aria-label="Close reply box" onClick={reply.handleCloseReply}><X size={14} /></button>
      </div>
      <div className="composer-fields">
        <label>To:<Field store={recipients} name="to" title="Recipient email(s)" /></label>
        {!showCc && <CopyFieldButton field="cc" label="+ Cc" onClick={openCc} />}
        {!showBcc && <CopyFieldButton field="bcc" label="+ Bcc" onClick={openBcc} />}
      </div>
      {showCc && <div className="composer-fields"><label>Cc:<Field store={recipients} name="cc" ref={ccRef} title="CC recipient(s)" /></label>
        <button className="icon-btn" tabIndex={-1} title="Remove CC" onClick={() => { setShowCc(false); recipients.set({ cc: '' }); }}><X size={12} /></button></div>}
      {showBcc && <div className="composer-fields"><label>Bcc:<Field store={recipients} name="bcc" ref={bccRef} title="BCC recipient(s)" /></label>
        <button className="icon-btn" tabIndex={-1} title="Remove BCC" onClick={() => { setShowBcc(false); recipients.set({ bcc: '' }); }}><X size={12} /></button></div>}
      <ReplyText draft={draft} recipients={recipients} sender={sender?.sender} textRef={textRef}
        onKeyDown={(e) => {
          if (e.key === 'Escape') { e.preventDefault(); reply.handleCloseReply(); }
          else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); if (canSend()) setConfirm(true); }
        }} />
      <div className="composer-foot">
        <button className="btn btn-sm" title="Attach file(s)" onClick={pick}><Paperclip size={13} />{attachments.length > 0 && <span className="badge">{attachments.length}</span>}</button>
        {attachments.map((p) => (
          <span key={p} className="chip">{fileName(p)}<button className="icon-btn" title="Remove attachment" onClick={() => setAttachments((a) => a.filter((x) => x !== p))}><X size={11} /></button></span>
        ))}
        <span className="spacer" />
        <button className="btn btn-sm" onClick={reply.handleDiscardReply}>Discard</button>
        <SendButton draft={draft} sending={reply.sendingReply} onClick={() => setConfirm(true)} />
      </div>
      <ConfirmDialog open={confirm} icon="send" confirmLabel="Send Reply" cancelLabel="Keep Editing"
        title={`Send this ${mode === 'replyAll' ? 'reply all' : 'reply'} to ${to || sender?.sender}?`}
        description={(
          <div className="send-summary">
            <div><strong>{mode === 'replyAll' ? 'Reply All' : 'Reply'}</strong> · From: {account?.name} ({account?.email})</div>
            <div>To: {to}</div>
            {cc && <div>Cc: {cc}</div>}
            <div data-testid="reply-in-reply-to">In reply to: <span dir="auto">{targetLabel}</span></div>
            <div className="draft-panel"><div className="muted small">Message Draft · {replyText.trim().length} chars</div>
              <pre>{replyText.trim() || '(Empty message)'}</pre></div>
            {attachments.length > 0 && <div>Attachments: {attachments.map(fileName).join(', ')}</div>}
          </div>
        )}
        onCancel={() => setConfirm(false)}
        onConfirm={() => { setConfirm(false); reply.handleSendReply(to, cc, bcc, replyAll, attachments); setAttachments([]); }} />
    </div>
  );
}
