// Reply logic: target, recipients, drafts and sending.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as ipc from '../ipc/client.js';
import { computeRecipients } from '../lib/recipients.js';
import { deleteReplyDraft, loadReplyDraft, refreshReplyDraft, saveReplyDraft } from '../lib/drafts.js';
import { rejectionText } from '../lib/format.js';
import { showSentToasts } from '../lib/sentNotice.js';
import { createReplyDraft } from '../lib/replyDraft.js';
import { useField, watchFields } from '../lib/fieldStore.js';
import { saveAtClose } from '../lib/closing.js';

export function useReply({ mb, showToast, toasts, onSent }) {
  // The reply's text and its draft's state: the composer's parts read them, and a key typed draws
  // only those (lib/replyDraft.js). What marks the messages with a draft follows `drafts`.
  const [draft] = useState(createReplyDraft);
  const { setText: setReplyText, setStatus: setDraftStatus } = draft;
  const drafts = useField(draft, (d) => d.drafts);
  const [sendingReply, setSendingReply] = useState(false);
  const [replyOpen, setReplyOpen] = useState(false);
  const [replyTarget, setReplyTarget] = useState(null);
  const [activeReplyMode, setActiveReplyMode] = useState(null);
  const [initialReplyTo, setInitialReplyTo] = useState('');
  const [initialReplyCc, setInitialReplyCc] = useState('');
  const [replyAllDefault, setReplyAllDefault] = useState(false);
  const details = useRef(new Map());

  const sender = mb.selectedSender;
  const account = mb.activeAccount?.name ?? null;
  const me = mb.activeAccount?.email ?? '';
  const convFolder = sender?.folder || mb.senderFolder || mb.currentFolder;
  const firstEmail = sender?.emails?.[0] || null;
  const draftUid = replyOpen ? (replyTarget?.uid ?? firstEmail?.uid ?? null) : null;

  const applyRecipients = useCallback((detail, mode) => {
    const r = computeRecipients(detail, { senderEmail: sender?.sender_email, senderName: sender?.sender, me, mode });
    setInitialReplyTo(r.to);
    setInitialReplyCc(r.cc);
    setReplyAllDefault(mode === 'replyAll');
  }, [sender, me]);

  const recipientsFor = useCallback((entry, detail, mode, failText) => {
    if (detail) {
      details.current.set(entry.uid, detail);
      applyRecipients(detail, mode);
      return;
    }
    const cached = details.current.get(entry.uid);
    if (cached) {
      applyRecipients(cached, mode);
      return;
    }
    applyRecipients(null, mode);
    ipc.getEmail(entry.uid, entry.folder || convFolder, true, account).then((d) => {
      details.current.set(entry.uid, d);
      applyRecipients(d, mode);
    }, (e) => console.error(failText || 'Failed to fetch email detail for reply:', e));
  }, [applyRecipients, convFolder, account]);

  const closeComposer = useCallback(() => {
    setReplyOpen(false);
    setReplyText('');
    setReplyTarget(null);
    setActiveReplyMode(null);
  }, [setReplyText]);

  const handleReplyTargetSelect = useCallback((entry, detail, mode = 'reply', force = false) => {
    if (!force && replyOpen && replyTarget?.uid === entry.uid && activeReplyMode === mode) {
      closeComposer();
      return;
    }
    const draft = loadReplyDraft(account, convFolder, entry.uid);
    const hasText = draft && draft.text.trim() !== '';
    if (hasText) refreshReplyDraft(account, convFolder, entry.uid);
    const useMode = draft?.mode || mode;
    setReplyText(draft ? draft.text : '');
    setReplyTarget(entry);
    setActiveReplyMode(useMode);
    setReplyOpen(true);
    setDraftStatus(hasText ? 'saved' : 'idle');
    // The composer opening on the message says which one it answers; no toast over its buttons.
    recipientsFor(entry, detail, useMode);
  }, [replyOpen, replyTarget?.uid, activeReplyMode, account, convFolder, setReplyText, setDraftStatus, recipientsFor, closeComposer]);

  const handleComposerModeChange = useCallback((mode) => {
    setActiveReplyMode(mode);
    setReplyAllDefault(mode === 'replyAll');
    const target = replyTarget || firstEmail;
    if (target) recipientsFor(target, null, mode, 'Failed to fetch email detail for mode change:');
  }, [replyTarget, firstEmail, recipientsFor]);

  const handleQuote = useCallback((text) => {
    setReplyOpen(true);
    setReplyText((t) => text + t);
  }, [setReplyText]);

  const handleDiscardReply = useCallback(() => {
    if (draftUid !== null) deleteReplyDraft(account, convFolder, draftUid);
    closeComposer();
  }, [draftUid, account, convFolder, closeComposer]);

  const handleSendReply = useCallback(async (to, cc, bcc, replyAll, attachments) => {
    const replyText = draft.get().text;
    if (!sender || !(sender.emails || []).length || replyText.trim() === '') return;
    const target = replyTarget || firstEmail;
    setSendingReply(true);
    // Recipients left as they were shown (qel's rule, lib/recipients.js) are not passed on: qel's
    // reply works them out from the message itself, so what it sends is its own reading.
    const asShown = to === initialReplyTo && (cc || '') === (initialReplyCc || '') &&
      replyAll === (activeReplyMode === 'replyAll');
    try {
      const outcome = ipc.sentOutcome(await ipc.replyEmail({ uid: target.uid, body: replyText.trim(),
        to: asShown ? null : to, cc: asShown ? null : cc, bcc, replyAll,
        folder: target.folder || convFolder, account, attachments: attachments && attachments.length ? attachments : null }));
      // The reply went out; what qel warned about on the way (a Sent copy kept in a file instead)
      // stays in view until the user has read it or a sync settled it.
      showSentToasts(toasts, `Reply sent to ${to || sender.sender || sender.sender_email}!`, outcome, account);
      const subject = String(target.subject ?? '');
      onSent?.({ to, subject: /^re\s*:/i.test(subject) ? subject : `Re: ${subject}`, body: replyText.trim(), senderEmail: sender.sender_email });
      deleteReplyDraft(account, convFolder, target.uid);
      closeComposer();
      mb.loadSenders(true, false, 'still');
    } catch (e) {
      showToast(rejectionText(e, 'Failed to send reply'), 'error');
    } finally {
      setSendingReply(false);
    }
  }, [sender, draft, replyTarget, firstEmail, convFolder, account, showToast, toasts, closeComposer, mb, onSent,
    initialReplyTo, initialReplyCc, activeReplyMode]);

  // Restore a stored draft when the sender or account changes.
  useEffect(() => {
    if (!sender) return;
    const emails = sender.emails || [];
    if (emails.length === 0) {
      closeComposer();
      setInitialReplyTo(sender.sender_email || '');
      return;
    }
    for (const e of emails) {
      const d = loadReplyDraft(account, convFolder, e.uid);
      if (d && d.text.trim() !== '') {
        const entry = { ...e, folder: e.folder || convFolder };
        refreshReplyDraft(account, convFolder, e.uid);
        // Named as when the reply was opened: by the message (read again when not in memory), the
        // sender's name and address until it comes.
        recipientsFor(entry, null, d.mode || 'reply', 'Failed to fetch email detail for a restored reply:');
        setReplyText(d.text);
        setReplyTarget(entry);
        setActiveReplyMode(d.mode || 'reply');
        setReplyAllDefault(d.mode === 'replyAll');
        setReplyOpen(true);
        setDraftStatus('saved');
        return;
      }
    }
    closeComposer();
    setInitialReplyTo(sender.sender_email || '');
    setInitialReplyCc('');
    setDraftStatus('idle');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sender?.sender_email, sender?.sender, account]);

  // Autosave 300 ms after the last change of the text (followed here, outside any render), and at
  // once when the window closes before then.
  useEffect(() => {
    let timer = null;
    const autosave = () => {
      clearTimeout(timer);
      const { text } = draft.get();
      if (!replyOpen || draftUid === null) {
        setDraftStatus('idle');
        return;
      }
      // (The draft on disk is read only for a blank text, and when the time comes: not per key.)
      const blank = text.trim() === '';
      if (blank && !loadReplyDraftQuiet(account, convFolder, draftUid)) {
        setDraftStatus('idle');
        return;
      }
      setDraftStatus('saving');
      timer = setTimeout(() => {
        timer = null;
        const kept = loadReplyDraftQuiet(account, convFolder, draftUid);
        if (!blank) {
          saveReplyDraft(account, convFolder, draftUid, text, activeReplyMode || 'reply');
          setDraftStatus('saved');
          if (!kept) draft.draftsChanged();
        } else {
          deleteReplyDraft(account, convFolder, draftUid);
          setDraftStatus('idle');
          draft.draftsChanged();
        }
      }, 300);
    };
    autosave();
    const stop = watchFields(draft, ['text'], autosave);
    // The window's close makes the waiting save at once.
    const unregister = saveAtClose(() => {
      if (timer === null) return;
      const waiting = timer;
      clearTimeout(waiting);
      if (replyOpen && draftUid !== null && draft.get().text.trim() !== '') {
        saveReplyDraft(account, convFolder, draftUid, draft.get().text, activeReplyMode || 'reply');
      }
      timer = null;
    });
    return () => {
      stop();
      unregister();
      clearTimeout(timer);
    };
  }, [draft, setDraftStatus, activeReplyMode, convFolder, account, draftUid, replyOpen]);

  const clearDetailsCache = useCallback(() => details.current.clear(), []);

  return {
    draft, drafts, sendingReply, replyOpen, replyTarget, activeReplyMode, initialReplyTo, initialReplyCc,
    replyAllDefault, handleReplyTargetSelect, handleComposerModeChange, handleQuote, handleCloseReply: closeComposer,
    handleDiscardReply, handleSendReply, clearDetailsCache, clearReplyState: closeComposer, detailsCache: details,
  };
}

function loadReplyDraftQuiet(account, folder, uid) {
  try {
    const raw = window.localStorage.getItem(`nuvra_draft:${account || 'default'}:${folder}:${uid}`);
    return raw !== null;
  } catch {
    return false;
  }
}
