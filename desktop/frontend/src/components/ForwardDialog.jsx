import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { formatDetailDate, maskText, messageLabel, messageSender, rejectionText } from '../lib/format.js';
import { useDialog } from '../hooks/useDialog.js';
import { createFieldStore, watchFields } from '../lib/fieldStore.js';
import { deleteForwardDraft, loadForwardDraft, saveForwardDraft } from '../lib/drafts.js';
import { saveAtClose } from '../lib/closing.js';
import Field from './Field.jsx';

export default function ForwardDialog({ email, sender, account, onClose, onForwarded }) {
  // The typed fields live in a field store: a key typed draws its own field, not the dialog.
  const [fields] = useState(() => createFieldStore({ to: '', cc: '', bcc: '', subject: '', note: '' }));
  const [showCcBcc, setShowCcBcc] = useState(false);
  const [includeAttachments, setIncludeAttachments] = useState(true);
  const [panelOpen, setPanelOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  useDialog(!!email, () => { if (!busy) onClose(); });

  useEffect(() => {
    if (!email) return;
    logger.uiState('ForwardModal', `Modal open for UID #${email.uid} (subject: ${maskText(email.subject)})`);
    const s = String(email.subject ?? '');
    const kept = loadForwardDraft(account, email.folder, email.uid);
    fields.set({ to: '', cc: '', bcc: '', note: '', subject: s.toLowerCase().startsWith('fwd:') ? s : `Fwd: ${s}`,
      ...(kept ? { ...kept, subject: kept.subject || (s.toLowerCase().startsWith('fwd:') ? s : `Fwd: ${s}`) } : {}) });
    setShowCcBcc(!!(kept?.cc || kept?.bcc));
    setIncludeAttachments(true); setError(null);
  }, [email, fields, account]);

  // What is typed is kept 300 ms after the last change, and at once when the dialog or the window
  // closes before then, until the message is forwarded.
  useEffect(() => {
    if (!email) return undefined;
    let timer = null;
    const save = () => {
      timer = null;
      saveForwardDraft(account, email.folder, email.uid, fields.get());
    };
    const stop = watchFields(fields, ['to', 'cc', 'bcc', 'subject', 'note'], () => {
      clearTimeout(timer);
      timer = setTimeout(save, 300);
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
  }, [email, fields, account]);

  if (!email) return null;
  const submit = async () => {
    const { to, cc, bcc, subject, note } = fields.get();
    if (!to.trim()) {
      setError('Please provide at least one recipient email address.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const outcome = ipc.sentOutcome(await ipc.forwardEmail({ uid: email.uid, to: to.trim(), subject: subject.trim() || null,
        body: note.trim() || null, cc: cc.trim() || null, bcc: bcc.trim() || null, folder: email.folder, account,
        noAttachments: includeAttachments ? null : true }));
      deleteForwardDraft(account, email.folder, email.uid);
      onForwarded(to.trim(), outcome);
      onClose();
    } catch (e) {
      setError(rejectionText(e, 'Failed to forward email'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <form className="modal forward-dialog" role="dialog" aria-modal="true" aria-label="Forward Email"
        onSubmit={(e) => { e.preventDefault(); submit(); }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); submit(); }
        }}>
        <div className="modal-head"><h3>Forward Email</h3><span className="spacer" />
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}><X size={14} /></button></div>
        <div className="orig-panel">
          <button type="button" className="btn btn-xs orig-toggle" title={messageLabel(email, sender)} onClick={() => setPanelOpen((o) => !o)}>
            Original Message: <span className="ellipsis" dir="auto">{email.subject || '(No subject)'}</span></button>
          {panelOpen && <div className="small" data-testid="forward-original">
            <div>From: <span dir="auto">{messageSender(email, sender) || 'Original Sender'}</span></div>
            <div>Subject: <span dir="auto">{email.subject || '(No subject)'}</span></div><div>Date: {formatDetailDate(email.timestamp)}</div><div>Folder: {email.folder}</div>
          </div>}
        </div>
        <label>To (Recipient)<Field store={fields} name="to" type="email" required autoFocus /></label>
        <button type="button" className="btn btn-xs" onClick={() => setShowCcBcc((s) => !s)}>{showCcBcc ? 'Hide CC/BCC' : 'Add CC/BCC'}</button>
        {showCcBcc && <><label>Cc<Field store={fields} name="cc" /></label>
          <label>Bcc<Field store={fields} name="bcc" /></label></>}
        <label>Subject<Field store={fields} name="subject" required placeholder="Fwd: Subject" /></label>
        <label>Optional Note (prepended above original email)<Field store={fields} name="note" as="textarea" placeholder="Add a note or context for the recipient (optional)..." /></label>
        <label className="check"><input type="checkbox" checked={includeAttachments} onChange={(e) => setIncludeAttachments(e.target.checked)} /> Include original attachments</label>
        {error && <div className="error-box" role="alert">{error}</div>}
        <div className="modal-foot"><span className="spacer" />
          <button type="button" className="btn btn-sm" onClick={onClose}>Cancel</button>
          <button type="submit" className="btn btn-primary btn-sm" disabled={busy}>{busy ? 'Forwarding...' : 'Forward Email'}</button></div>
      </form>
    </div>
  );
}
