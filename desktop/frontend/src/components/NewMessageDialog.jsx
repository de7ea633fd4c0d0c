import { useEffect, useRef, useState } from 'react';
import { Maximize2, Minimize2, Paperclip, Send, X } from 'lucide-react';
import * as ipc from '../ipc/client.js';
import { deleteComposeDraft, loadComposeDraft, saveComposeDraft } from '../lib/drafts.js';
import { saveAtClose } from '../lib/closing.js';
import { rejectionText } from '../lib/format.js';
import { useDialog } from '../hooks/useDialog.js';
import { createFieldStore, useField, watchFields } from '../lib/fieldStore.js';
import Field from './Field.jsx';
import ConfirmDialog from './ConfirmDialog.jsx';
import { CopyFieldButton, copyFieldKey, focusSoon } from './CopyFields.jsx';

const TEXTS = ['to', 'cc', 'bcc', 'subject', 'body'];
const EMPTY = { to: '', cc: '', bcc: '', subject: '', body: '', attachments: [] };
const fileName = (p) => String(p).split(/[\\/]/).pop();
// Whether the message has anything in it worth keeping as a draft.
const written = (v) => TEXTS.some((k) => v[k].trim() !== '') || v.attachments.length > 0;
const draftOf = (v) => ({ to: v.to, cc: v.cc, bcc: v.bcc, subject: v.subject, body: v.body, attachments: v.attachments });

// The message's fields and its draft's state live in a field store: a key typed draws its own field
// (and the draft label, when it changes), never the dialog.
function DraftLabel({ fields }) {
  const status = useField(fields, (v) => v.status);
  if (status === 'saving') return <span className="pill" title="Autosaving draft...">Saving...</span>;
  if (status === 'saved') return <span className="pill" title="New Message Draft saved locally • Retained indefinitely for this account">Draft saved</span>;
  return null;
}

function Attachments({ fields }) {
  const attachments = useField(fields, (v) => v.attachments);
  if (attachments.length === 0) return null;
  return <div className="chips">{attachments.map((p) => (
    <span key={p} className="chip">{fileName(p)}<button type="button" className="icon-btn" title="Remove attachment"
      onClick={() => fields.set((v) => ({ attachments: v.attachments.filter((x) => x !== p) }))}><X size={11} /></button></span>))}</div>;
}

export default function NewMessageDialog({ open, accounts, activeAccount, initial = {}, onClose, onSent }) {
  const account = activeAccount || accounts[0] || null;
  const accountName = account?.name ?? '';
  const [fields] = useState(() => createFieldStore({ ...EMPTY, status: 'idle' }));
  const [showCc, setShowCc] = useState(false);
  const [showBcc, setShowBcc] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const askedFrom = useRef(null);
  const [maximized, setMaximized] = useState(false);
  const [shake, setShake] = useState(false);
  const ccRef = useRef(null);
  const bccRef = useRef(null);
  useDialog(open, onClose);

  useEffect(() => {
    if (!open) return;
    const d = loadComposeDraft(accountName);
    const pick = (k) => initial[k] || d?.[k] || '';
    const next = { to: pick('to'), cc: pick('cc'), bcc: pick('bcc'), subject: pick('subject'), body: pick('body') };
    fields.set({ ...next, attachments: d?.attachments || [], status: d ? 'saved' : 'idle' });
    setShowCc(!!next.cc);
    setShowBcc(!!next.bcc);
    setError(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // The draft is kept 280 ms after the last change (followed from the draft just loaded above, so
  // loading it saves nothing), and at once when the dialog or the window closes before then; a message with
  // nothing in it keeps none.
  useEffect(() => {
    if (!open) return undefined;
    let timer = null;
    const save = () => {
      timer = null;
      saveComposeDraft(accountName, draftOf(fields.get()));
      fields.set({ status: 'saved' });
    };
    const stop = watchFields(fields, [...TEXTS, 'attachments'], (v) => {
      clearTimeout(timer);
      timer = null;
      if (!written(v)) {
        deleteComposeDraft(accountName);
        fields.set({ status: 'idle' });
        return;
      }
      fields.set({ status: 'saving' });
      timer = setTimeout(save, 280);
    });
    const saveNow = () => {
      clearTimeout(timer);
      if (timer !== null) save();
    };
    const unregister = saveAtClose(saveNow);
    return () => {
      stop();
      unregister();
      saveNow();
    };
  }, [open, fields, accountName]);

  const anything = useField(fields, written);
  if (!open) return null;
  const openCc = () => { setShowCc(true); focusSoon(ccRef); };
  const openBcc = () => { setShowBcc(true); focusSoon(bccRef); };
  const reset = () => { fields.set(EMPTY); setShowCc(false); setShowBcc(false); };

  // Send, by its button or Ctrl+Enter, asks first, as a reply does.
  const ask = () => {
    const f = fields.get();
    if (!f.to.trim() || !f.subject.trim() || !f.body.trim()) {
      setError('Please fill in all required fields (Recipient, Subject, and Body).');
      return;
    }
    if (sending) return;
    askedFrom.current = document.activeElement;
    setConfirming(true);
  };
  const send = async () => {
    const f = fields.get();
    setSending(true);
    setError(null);
    try {
      const outcome = ipc.sentOutcome(await ipc.sendEmail({ to: f.to.trim(), subject: f.subject.trim(), body: f.body,
        account: accountName || null, cc: f.cc.trim() || null, bcc: f.bcc.trim() || null,
        attachments: f.attachments.length ? f.attachments : null }));
      deleteComposeDraft(accountName);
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
        onSubmit={(e) => { e.preventDefault(); ask(); }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); ask(); return; }
          const field = copyFieldKey(e);
          if (field) { e.preventDefault(); (field === 'cc' ? openCc : openBcc)(); }
        }}>
        <div className="modal-head" title="Double-click header to toggle full screen" onDoubleClick={() => setMaximized((m) => !m)}>
          <h3>New Message</h3>
          <DraftLabel fields={fields} />
          <span className="spacer" />
          <button type="button" className="icon-btn" title={maximized ? 'Restore window size' : 'Maximize window'} onClick={() => setMaximized((m) => !m)}>{maximized ? <Minimize2 size={14} /> : <Maximize2 size={14} />}</button>
          <button type="button" className="icon-btn" title="Close (draft saved indefinitely)" aria-label="Close" onClick={onClose}><X size={14} /></button>
        </div>
        <div className="field-row"><span className="muted">From:</span>
          <span className="pill" title={`Sending from ${accountName || 'Default'} (${account?.email ?? ''}). To compose from a different account, switch active account before creating a message.`}>{accountName || 'Default'} {account?.email}</span></div>
        <div className="field-row"><label>To<Field store={fields} name="to" type="email" required autoFocus placeholder="name@example.com" data-testid="compose-to" /></label>
          {!showCc && <CopyFieldButton field="cc" label="Cc" onClick={openCc} />}
          {!showBcc && <CopyFieldButton field="bcc" label="Bcc" onClick={openBcc} />}</div>
        {showCc && <div className="field-row"><label>Cc<Field store={fields} name="cc" ref={ccRef} placeholder="cc@example.com" /></label></div>}
        {showBcc && <div className="field-row"><label>Bcc<Field store={fields} name="bcc" ref={bccRef} placeholder="bcc@example.com" /></label></div>}
        <div className="field-row"><label>Subject<Field store={fields} name="subject" required placeholder="What is this email about?" data-testid="compose-subject" /></label></div>
        <Field store={fields} name="body" as="textarea" required className="compose-body" placeholder="Write your email here..." data-testid="compose-body" />
        <Attachments fields={fields} />
        {error && <div className="error-box" role="alert">{error}</div>}
        <div className="modal-foot">
          <button type="button" className="btn btn-sm" title="Attach files to message" onClick={async () => {
            try {
              const files = await ipc.pickFiles('Select files to attach');
              fields.set((v) => ({ attachments: [...v.attachments, ...(files || []).filter((x) => !v.attachments.includes(x))] }));
            } catch (e) { console.error('Failed to pick attachments:', e); }
          }}><Paperclip size={13} /> Attach Files</button>
          <span className="spacer" />
          {anything && <button type="button" className="btn btn-sm" title="Discard draft and reset all fields" onClick={() => { deleteComposeDraft(accountName); reset(); onClose(); }}>Discard</button>}
          <button type="button" className="btn btn-sm" onClick={onClose}>Cancel</button>
          <button type="submit" className="btn btn-primary btn-sm" disabled={sending}><Send size={13} /> {sending ? 'Sending...' : 'Send'}</button>
        </div>
      </form>
      <ConfirmDialog open={confirming} icon="send" confirmLabel="Send Message" cancelLabel="Keep Editing"
        title={`Send this message to ${fields.get().to.trim()}?`}
        description={confirming && (
          <div className="send-summary">
            <div><strong>New Message</strong> · From: {accountName || 'Default'} ({account?.email ?? ''})</div>
            <div>Subject: <span dir="auto">{fields.get().subject.trim()}</span></div>
            {fields.get().attachments.length > 0 && <div>Attachments: {fields.get().attachments.map(fileName).join(', ')}</div>}
          </div>
        )}
        onCancel={() => { setConfirming(false); focusSoon(askedFrom); }}
        onConfirm={() => { setConfirming(false); send(); }} />
    </div>
  );
}
