// The conversation timeline: the selected sender's messages plus the user's sent replies.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as ipc from '../ipc/client.js';
import { logger } from '../lib/logger.js';
import { errorText, maskText, rejectionText } from '../lib/format.js';
import { senderKey, sentFolderOf, subjectKey } from '../lib/senders.js';
import { deleteReplyDraft } from '../lib/drafts.js';
import { cacheKey, sentReplyLists } from '../lib/answerCache.js';
import { afterPaint } from '../lib/paint.js';
import { failureOf, messageGone, removedUids } from '../lib/outcomes.js';

const isoDate = (ts) => (ts ? new Date((ts >= 1e10 ? ts : ts * 1000)).toISOString() : undefined);

const NO_REPLIES = [];

// `ready`: the first sender list is on the screen; until then no qel run is started for the
// conversation (its sent replies, its bodies).
export function useTimeline({ mb, showToast, reply, ready = true }) {
  // The sent replies shown, with the conversation they belong to.
  const [replies, setReplies] = useState({ conversation: null, list: [] });
  const [starredUids, setStarredUids] = useState(() => new Set());
  const lookupEpoch = useRef(0);
  const sender = mb.selectedSender;
  const account = mb.activeAccount?.name ?? null;
  // The folder this conversation was loaded from (captured with the list), not whatever folder
  // the sidebar shows by now.
  const convFolder = sender?.folder || mb.senderFolder || mb.currentFolder;
  const sentFolder = useMemo(() => sentFolderOf(mb.folders), [mb.folders]);
  const dropGone = mb.dropGone;

  const senderEmails = useMemo(() => (sender?.emails || []).map((e) => ({
    ...e, folder: e.folder || convFolder, is_from_me: !!e.is_from_me,
  })), [sender, convFolder]);

  // Sent replies to this sender, from the cache; looked up again, without clearing what is shown,
  // when the Sent folder was synced.
  const emailsSignature = senderEmails.map((e) => `${e.folder}:${e.uid}`).join(',');
  const shownFor = useRef('');
  // A conversation is drawn with its own replies from its first render: those found for it last
  // time, until the lookup below answers, never those of the conversation shown before.
  const conversationNow = cacheKey(account, convFolder, sentFolder, sender?.sender_email);
  const sentReplies = useMemo(() => (replies.conversation === conversationNow ? replies.list
    : sentReplyLists.peek(conversationNow) ?? NO_REPLIES), [replies, conversationNow]);
  useEffect(() => {
    const epoch = ++lookupEpoch.current;
    const address = sender?.sender_email;
    const conversation = cacheKey(account, convFolder, sentFolder, address);
    // A conversation opened before shows the replies found last time at once; the lookup below
    // refreshes them.
    const known = sentReplyLists.get(conversation);
    if (conversation !== shownFor.current) setReplies({ conversation, list: known ?? [] });
    shownFor.current = conversation;
    if (!ready || !sender || !address || convFolder.toLowerCase() === sentFolder.toLowerCase()) return;
    // Replies found before are shown already: they are looked up again once the conversation is
    // painted, so the run of qel starts outside the frame that shows it.
    const lookup = () => ipc.searchMailbox({ folder: sentFolder, recipient: address, offline: true, account, limit: 100 }).then((hits) => {
      if (epoch !== lookupEpoch.current) return;
      const keys = new Set(senderEmails.map((e) => subjectKey(e.subject)));
      const inbox = convFolder.toUpperCase() === 'INBOX';
      const found = (hits || []).filter((h) => inbox || keys.has(subjectKey(h.subject))).map((h) => ({
        uid: h.uid, subject: h.subject, timestamp: h.timestamp, read: true, is_newsletter: !!h.is_newsletter,
        date: isoDate(h.timestamp), folder: sentFolder, is_from_me: true, sender: h.sender || 'You', sender_email: h.sender_email,
      }));
      sentReplyLists.set(conversation, found);
      setReplies({ conversation, list: found });
    }, (e) => {
      if (epoch === lookupEpoch.current) logger.uiState('SentReplies', `Could not fetch sent replies for ${maskText(address)}: ${errorText(e)}`);
    });
    if (known === undefined) lookup();
    else afterPaint().then(() => { if (epoch === lookupEpoch.current) lookup(); });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sender?.sender_email, emailsSignature, convFolder, sentFolder, account, mb.sentVersion, ready]);

  // A reply just sent shows at once, from what was sent, until the Sent folder's copy arrives.
  const [justSent, setJustSent] = useState([]);
  const localUid = useRef(0);
  const addSentReply = useCallback(({ to, subject, body, senderEmail }) => {
    const now = Math.floor(Date.now() / 1000);
    setJustSent((l) => [...l, { uid: --localUid.current, local: { body, to }, subject, timestamp: now, read: true, date: isoDate(now),
      folder: sentFolder, is_from_me: true, sender: 'You', sender_email: mb.activeAccount?.email ?? '', conversation: String(senderEmail ?? '').toLowerCase(),
      account }]);
    mb.requestSentSync();
  }, [sentFolder, account, mb]);
  const arrived = (local) => sentReplies.some((h) => subjectKey(h.subject) === subjectKey(local.subject)
    && Math.abs((h.timestamp ?? 0) - local.timestamp) <= 600);
  const shownJustSent = justSent.filter((e) => e.account === account && e.conversation === String(sender?.sender_email ?? '').toLowerCase()
    && !arrived(e));

  // Warm the cache with the sender's bodies shortly after the selection settles.
  useEffect(() => {
    if (!sender || !ready) return undefined;
    const t = setTimeout(() => {
      const uids = (sender.emails || []).map((e) => Number(e.uid)).filter((u) => Number.isFinite(u) && u > 0);
      ipc.warmSenderCache(convFolder, uids, account).then((r) => {
        // The sync found some of them gone from the server.
        const gone = removedUids(r);
        if (gone.length > 0) dropGone?.(gone, convFolder);
        if ((r?.total_bodies_downloaded ?? 0) > 0) {
          logger.uiState('WarmCache', `Warmed cache for sender ${maskText(sender.sender)} (${r.total_bodies_downloaded} bodies cached in ${r.duration_ms}ms, folder: "${convFolder}")`);
        }
      }, (e) => logger.uiState('WarmCache', `Background warmCache failed for UIDs [${uids.join(',')}]: ${errorText(e)}`));
    }, 950);
    return () => clearTimeout(t);
  }, [sender, convFolder, account, ready, dropGone]);

  const chronologicalEmails = useMemo(() => {
    const seen = new Set();
    const out = [];
    for (const e of [...senderEmails, ...sentReplies, ...shownJustSent]) {
      const k = `${e.folder}:${e.uid}`;
      if (seen.has(k)) continue;
      seen.add(k);
      out.push(e);
    }
    return out.sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [senderEmails, sentReplies, justSent, account, sender?.sender_email]);

  const updateEmailReadInState = useCallback((uid, read, folder) => {
    setReplies((r) => ({ ...r, list: r.list.map((e) => (e.uid === uid && e.folder === folder ? { ...e, read } : e)) }));
    const patch = (s) => {
      const hit = (e) => e.uid === uid && (e.folder ?? folder) === folder;
      if (!s || !(s.emails || []).some((e) => hit(e) && e.read !== read)) return s;
      const emails = s.emails.map((e) => (hit(e) ? { ...e, read } : e));
      return { ...s, emails, unread_count: emails.filter((e) => !e.read).length };
    };
    mb.setSenders((list) => list.map(patch));
    mb.setSelectedSender((s) => patch(s));
  }, [mb]);

  // qel refused an action on a message because the server no longer has it: its card leaves (and
  // its sender, when it was the last), and the user is told in the window's words. Says whether
  // that was the refusal.
  const leftServer = useCallback((e, uid, folder) => {
    if (!messageGone(e)) return false;
    dropGone?.([Number(uid)], folder);
    return true;
  }, [dropGone]);

  // The read mark and the star change on the card at once; the words of success wait for qel's
  // answer, and a refusal undoes the change and says why instead.
  const handleReadToggle = useCallback(async (uid, read, folder) => {
    updateEmailReadInState(uid, read, folder);
    try {
      await ipc.flagEmail(uid, read ? 'read' : 'unread', folder, account);
      showToast(read ? 'Marked as read' : 'Marked as unread', 'info');
    } catch (e) {
      updateEmailReadInState(uid, !read, folder);
      leftServer(e, uid, folder);
      showToast(rejectionText(e, 'Failed to change read status'), 'error');
    }
  }, [account, showToast, updateEmailReadInState, leftServer]);

  const handleStarToggle = useCallback(async (uid, starred, folder) => {
    const apply = (on) => setStarredUids((s) => {
      const n = new Set(s);
      if (on) n.add(uid);
      else n.delete(uid);
      return n;
    });
    apply(starred);
    try {
      await ipc.flagEmail(uid, starred ? 'star' : 'unstar', folder, account);
      showToast(starred ? 'Email starred' : 'Email unstarred', 'info');
    } catch (e) {
      apply(!starred);
      leftServer(e, uid, folder);
      showToast(rejectionText(e, 'Failed to update star'), 'error');
    }
  }, [account, showToast, leftServer]);

  const handleEmailRead = useCallback((uid, folder) => updateEmailReadInState(uid, true, folder), [updateEmailReadInState]);

  // An opened message is marked read on the server behind the page's back; a refusal comes as an
  // event. The card shows what the server keeps (unread), and the user is told why (offline, say),
  // in one toast however many messages were opened meanwhile.
  useEffect(() => ipc.subscribeFlagFailures((f) => {
    if ((f?.account ?? null) !== (account ?? null)) return;
    const folder = f.folder || convFolder;
    if (f.flag === 'read') updateEmailReadInState(Number(f.uid), false, folder);
    const failure = failureOf(f.kind ? { error: String(f.error ?? ''), kind: f.kind } : f.error);
    if (leftServer(failure, f.uid, folder)) showToast(rejectionText(failure, 'Failed to mark the message read'), 'error');
    else if (f.flag === 'read') {
      showToast(`The message stays unread: it could not be marked read on the server. ${rejectionText(failure, '')}`.trim(),
        'error', undefined, { kind: 'read-mark-failed' });
    }
  }), [account, convFolder, leftServer, showToast, updateEmailReadInState]);

  const handleMarkAllRead = useCallback(async () => {
    const unread = (sender?.emails || []).filter((e) => !e.read);
    if (unread.length === 0) return;
    const folderOf = (e) => e.folder || convFolder;
    unread.forEach((e) => updateEmailReadInState(e.uid, true, folderOf(e)));
    const answers = await Promise.allSettled(unread.map((e) => ipc.flagEmail(e.uid, 'read', folderOf(e), account)));
    const failed = [];
    answers.forEach((a, i) => {
      if (a.status === 'fulfilled') return;
      const e = unread[i];
      updateEmailReadInState(e.uid, false, folderOf(e));
      leftServer(a.reason, e.uid, folderOf(e));
      logger.uiState('Flag', `Failed to mark UID ${e.uid} as read in "${folderOf(e)}": ${errorText(a.reason)}`);
      failed.push(a.reason);
    });
    const done = unread.length - failed.length;
    if (failed.length === 0) showToast(`Marked ${done} emails as read`, 'success');
    else showToast(`${done > 0 ? `Marked ${done} of ${unread.length} emails as read. ` : ''}${rejectionText(failed[0], 'Failed to change read status')}`, 'error');
  }, [sender, convFolder, account, showToast, updateEmailReadInState, leftServer]);

  // `label` names the message for the user (sender, subject, date), never by its UID.
  const handleDeleteEmail = useCallback(async (uid, folder, label) => {
    try {
      await ipc.deleteEmail(uid, folder, account);
      deleteReplyDraft(account, convFolder, uid);
      if (reply.replyTarget?.uid === uid) reply.clearReplyState();
      setReplies((r) => ({ ...r, list: r.list.filter((e) => !(e.uid === uid && e.folder === folder)) }));
      showToast(label ? `Deleted ${label}` : 'Email deleted', 'success');
      mb.loadSenders(true, false, 'still');
    } catch (e) {
      showToast(rejectionText(e, 'Failed to delete email'), 'error');
    }
  }, [account, convFolder, reply, showToast, mb]);

  return {
    chronologicalEmails, starredUids, sentFolder, convFolder, senderKeyOf: senderKey(sender || {}), addSentReply,
    handleReadToggle, handleStarToggle, handleEmailRead, handleMarkAllRead, handleDeleteEmail, updateEmailReadInState,
  };
}
