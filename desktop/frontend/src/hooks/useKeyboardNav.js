// Keyboard navigation through the sender list, the timeline and the toolbars around them.
import { useCallback, useEffect, useEffectEvent, useInsertionEffect, useRef, useState } from 'react';
import { senderKey } from '../lib/senders.js';
import { dialogOpen, isTab } from './useDialog.js';

const LOAD_MORE = '__LOAD_MORE__';
const KEYMAP = { w: 'up', arrowup: 'up', s: 'down', arrowdown: 'down', a: 'left', arrowleft: 'left', d: 'right', arrowright: 'right' };

const visible = (el) => !!el && el.getClientRects().length > 0;
const isTextField = (el) => !!el && (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable
  || (el.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'submit'].includes(el.type)));

function zoneMembers(zone, cardActions = false) {
  if (!zone) return [];
  const all = [...zone.querySelectorAll('button, [role="button"], [role="tab"], [data-menu-trigger]')];
  return all.filter((el) => !el.disabled && visible(el) && (cardActions || el.tabIndex >= 0)
    && !all.some((o) => o !== el && o.contains(el)));
}
const toolbarRows = () => [...document.querySelectorAll('[data-toolbar-row]')].filter(visible);
const headerButtons = () => zoneMembers(document.querySelector('[data-conv-header]'));

function keyFocus(el) {
  document.querySelectorAll('.key-focus').forEach((x) => x.classList.remove('key-focus'));
  if (!el) return;
  el.classList.add('key-focus');
  el.focus({ preventScroll: false });
}

const changeSince = (last, now) => ({
  list: !last || last.senders !== now.senders || last.hasMore !== now.hasMore,
  selection: !last || last.selKey !== now.selKey,
  fresh: !!last && last.listId !== now.listId,
});

// Where the sender focus goes when the list shown (`change.list`) or the selection
// (`change.selection`) changes: to a new selection when it is in the list; with the list, to the
// sender it was on (`remembered`), else to the same row, or to the load-more footer it was on.
// Another list altogether (`change.fresh`: a search's matches) carries no focus over: it is on the
// selection when the list holds it, else on none, so Enter opens the first card, never the row
// (or the footer) the focus was on at the foot of the list before.
function followFocus({ index, remembered }, { senders, hasMore, selKey }, change) {
  let i = change.fresh ? -1 : index;
  let r = change.fresh ? null : remembered;
  if ((change.selection || change.fresh) && selKey) {
    const at = senders.findIndex((s) => senderKey(s) === selKey);
    if (at >= 0) { i = at; r = selKey; }
  }
  if (!change.list) return { index: i, remembered: r };
  if (senders.length === 0) return { index: -1, remembered: null };
  const highest = hasMore ? senders.length : senders.length - 1;
  if (r === null) {
    if (change.fresh) return { index: -1, remembered: null };
    const at = Math.min(i, highest);
    return { index: at, remembered: at >= 0 && at < senders.length ? senderKey(senders[at]) : null };
  }
  if (r === LOAD_MORE) return { index: hasMore ? senders.length : senders.length - 1, remembered: r };
  const at = senders.findIndex((s) => senderKey(s) === r);
  return { index: at >= 0 ? at : Math.min(i, highest), remembered: r };
}

// `listId` names the list shown (a search's text): a new one is another list (followFocus).
export function useKeyboardNav({ enabled, senders, listId = '', selectedSender, selectSender, timeline, hasMore, scanDeeper, actions }) {
  const [activePanel, setActivePanel] = useState('sidebar');
  const [focusedSenderIndex, setFocusedSenderIndex] = useState(-1);
  const [focusedEmailIndex, setFocusedEmailIndex] = useState(-1);
  const [expandedEmailUids, setExpanded] = useState(() => new Set());
  const remembered = useRef(null);
  const state = useRef({});
  // The sender focus follows the list shown and the selection (followFocus, in the effect below).
  // A render of a list or a selection not followed yet (a switch of folder) shows the focus where
  // following them puts it: the frame of the switch draws it on the card it lands on, not on the
  // card that has the old index in the new list.
  const selKey = selectedSender ? senderKey(selectedSender) : null;
  const followed = useRef(null);
  const change = changeSince(followed.current, { senders, hasMore, selKey, listId });
  const shownSenderIndex = change.list || change.selection
    ? followFocus({ index: focusedSenderIndex, remembered: remembered.current }, { senders, hasMore, selKey }, change).index
    : focusedSenderIndex;
  const shown = { activePanel, focusedSenderIndex: shownSenderIndex, focusedEmailIndex, expandedEmailUids, senders, selectedSender, timeline, hasMore };
  // What the last committed render showed, for the callbacks below.
  useInsertionEffect(() => {
    state.current = shown;
  });

  const handleToggleExpandEmail = useCallback((uid) => setExpanded((s) => {
    const n = new Set(s);
    if (n.has(uid)) n.delete(uid);
    else n.add(uid);
    return n;
  }), []);
  const handleExpandOnlyEmail = useCallback((uid) => setExpanded(new Set([uid])), []);
  const resetFocus = useCallback(() => {
    remembered.current = null;
    setFocusedSenderIndex(-1);
    setFocusedEmailIndex(-1);
    setActivePanel('sidebar');
  }, []);

  // A new selection closes every card.
  useEffect(() => {
    setExpanded(new Set());
  }, [selKey]);

  useEffect(() => {
    const now = { senders, hasMore, selKey, listId };
    const changed = changeSince(followed.current, now);
    followed.current = now;
    if (!changed.list && !changed.selection) return;
    setFocusedSenderIndex((old) => {
      const next = followFocus({ index: old, remembered: remembered.current }, { senders, hasMore, selKey }, changed);
      remembered.current = next.remembered;
      return next.index;
    });
  }, [senders, hasMore, selKey, listId]);

  useEffect(() => {
    if (timeline.length === 0) setFocusedEmailIndex(-1);
    else setFocusedEmailIndex((i) => Math.min(i, timeline.length - 1));
  }, [timeline.length]);

  const focusSenderCard = useCallback((i, select = true) => {
    const { senders: list } = state.current;
    setActivePanel('sidebar');
    setFocusedSenderIndex(i);
    if (i >= 0 && i < list.length) {
      remembered.current = senderKey(list[i]);
      if (select) selectSender(list[i]);
      requestAnimationFrame(() => document.querySelector(`[data-sender-card="${i}"]`)?.focus({ preventScroll: true }));
    } else if (i === list.length) {
      remembered.current = LOAD_MORE;
      requestAnimationFrame(() => document.querySelector('[data-footer="load-more"]')?.focus({ preventScroll: true }));
    }
  }, [selectSender]);

  const focusEmailCard = useCallback((i) => {
    setActivePanel('timeline');
    setFocusedEmailIndex(i);
    requestAnimationFrame(() => document.querySelector(`[data-email-card="${i}"]`)?.focus({ preventScroll: true }));
  }, []);

  useEffect(() => {
    if (!enabled) return undefined;
    let tabArmed = false;
    const onMouse = (e) => {
      document.querySelectorAll('.key-focus').forEach((x) => x.classList.remove('key-focus'));
      const card = e.target.closest?.('[data-email-card]');
      if (card) {
        setActivePanel('timeline');
        setFocusedEmailIndex(Number(card.dataset.emailCard));
      } else if (e.target.closest?.('[data-panel="timeline"]')) setActivePanel('timeline');
      else if (e.target.closest?.('[data-panel="sidebar"]')) setActivePanel('sidebar');
    };
    const onFocusIn = (e) => {
      if (!tabArmed) return;
      tabArmed = false;
      const el = e.target;
      if (el === document.body) return;
      const sc = el.closest?.('[data-sender-card]');
      const ec = el.closest?.('[data-email-card]');
      if (!sc && !ec && !isTextField(el)) el.classList.add('key-focus');
      if (sc && el === sc) { setActivePanel('sidebar'); setFocusedSenderIndex(Number(sc.dataset.senderCard)); }
      else if (ec && el === ec) { setActivePanel('timeline'); setFocusedEmailIndex(Number(ec.dataset.emailCard)); }
      else if (el.closest?.('[data-conv-header]')) { setActivePanel('timeline'); setFocusedEmailIndex(-1); }
      else if (el.closest?.('[data-toolbar-row]')) { setActivePanel('sidebar'); setFocusedSenderIndex(-1); }
    };
    const onFocusOut = (e) => e.target?.classList?.remove('key-focus');

    const onKey = (e) => {
      if (isTab(e)) { tabArmed = true; return; }
      keyPressed(e);
    };
    window.addEventListener('mousedown', onMouse, true);
    window.addEventListener('focusin', onFocusIn);
    window.addEventListener('focusout', onFocusOut);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onMouse, true);
      window.removeEventListener('focusin', onFocusIn);
      window.removeEventListener('focusout', onFocusOut);
      window.removeEventListener('keydown', onKey);
    };
  }, [enabled]);

  // A key pressed outside text fields, read against what the last committed render showed.
  const keyPressed = useEffectEvent((e) => {
    // A key something else already handled (a field, a menu, a dialog) or any key while a
    // dialog is open is not a list or card key.
    if (e.defaultPrevented || dialogOpen()) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const el = document.activeElement;
    const isTrigger = !!el?.closest?.('[data-menu-trigger]');
    if (!isTrigger && (isTextField(el) || el?.closest?.('[role="dialog"]') || document.querySelector('[data-dropdown-open]'))) return;
    if (isTrigger && document.querySelector('[data-dropdown-open]')) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key.toLowerCase();
    const dir = KEYMAP[key];
    const press = key === 'enter' || key === ' ';
    const s = shown;
    const handled = () => e.preventDefault();

    // 1. A sender card's pin button.
    if (el?.dataset?.pinButton) {
      if (key === 'escape' || dir === 'left') { handled(); el.closest('[data-sender-card]')?.focus(); return; }
      if (press) { handled(); el.click(); return; }
    }
    // 2. A toolbar row.
    const row = el?.closest?.('[data-toolbar-row]');
    if (row && el !== document.body) {
      const rows = toolbarRows();
      const ri = rows.indexOf(row);
      const members = zoneMembers(row);
      const mi = members.indexOf(el.closest('button, [role="button"], [role="tab"]') || el);
      if (key === 'escape') { handled(); keyFocus(null); el.blur(); return; }
      if (press) { handled(); el.click(); return; }
      if (dir === 'left' && mi > 0) { handled(); keyFocus(members[mi - 1]); return; }
      if (dir === 'right') {
        handled();
        if (mi < members.length - 1) keyFocus(members[mi + 1]);
        else { const hb = headerButtons(); if (hb[0]) { setActivePanel('timeline'); setFocusedEmailIndex(-1); keyFocus(hb[0]); } }
        return;
      }
      if (dir === 'up' && ri > 0) { handled(); const m = zoneMembers(rows[ri - 1]); keyFocus(m[Math.min(mi, m.length - 1)]); return; }
      if (dir === 'down') {
        handled();
        if (ri < rows.length - 1) { const m = zoneMembers(rows[ri + 1]); keyFocus(m[Math.min(mi, m.length - 1)]); }
        else if (s.senders.length) { keyFocus(null); focusSenderCard(0); }
        return;
      }
      if (dir) { handled(); return; }
    }
    // 3. A conversation-header button.
    if (el?.closest?.('[data-conv-header]')) {
      const hb = headerButtons();
      const i = hb.indexOf(el);
      if (key === 'escape') { handled(); keyFocus(null); el.blur(); return; }
      if (press) { handled(); el.click(); return; }
      if (dir === 'left') {
        handled();
        if (i > 0) keyFocus(hb[i - 1]);
        else { const r0 = zoneMembers(toolbarRows()[0]); setActivePanel('sidebar'); keyFocus(r0[r0.length - 1]); }
        return;
      }
      if (dir === 'right') { handled(); if (i < hb.length - 1) keyFocus(hb[i + 1]); return; }
      if (dir === 'up') { handled(); return; }
      if (dir === 'down') { handled(); keyFocus(null); if (s.timeline.length) focusEmailCard(0); return; }
    }
    // 4. An action button of the focused card.
    const actionsZone = el?.closest?.('[data-card-actions]');
    if (actionsZone) {
      const acts = zoneMembers(actionsZone, true);
      const i = acts.indexOf(el);
      const cardIndex = Number(el.closest('[data-email-card]')?.dataset.emailCard ?? -1);
      if (key === 'escape' || (dir === 'left' && i === 0)) { handled(); keyFocus(null); focusEmailCard(cardIndex); return; }
      if (press) { handled(); el.click(); return; }
      if (dir === 'left') { handled(); keyFocus(acts[i - 1]); return; }
      if (dir === 'right') { handled(); if (i < acts.length - 1) keyFocus(acts[i + 1]); return; }
      if (dir === 'up') {
        handled(); keyFocus(null);
        focusEmailCard(Math.max(0, cardIndex - 1));
        return;
      }
      if (dir === 'down') { handled(); keyFocus(null); focusEmailCard(Math.min(cardIndex + 1, s.timeline.length - 1)); return; }
    }
    // 5. Other focused buttons keep Enter and Space.
    if (press && el?.tagName === 'BUTTON') return;

    const lastRowFirst = () => { const rows = toolbarRows(); const m = zoneMembers(rows[rows.length - 1]); return m[0]; };

    if (key === 'p') {
      const target = s.activePanel === 'sidebar' ? s.senders[s.focusedSenderIndex] : s.selectedSender;
      if (target) { handled(); actions.pin(target); }
      return;
    }

    if (s.activePanel === 'sidebar') {
      const n = s.senders.length;
      const highest = s.hasMore ? n : n - 1;
      if (n === 0) { if (dir === 'up' && !e.repeat) { handled(); keyFocus(lastRowFirst()); } return; }
      if (dir === 'up') {
        handled();
        if (s.focusedSenderIndex <= 0) { if (!e.repeat) { setFocusedSenderIndex(-1); keyFocus(lastRowFirst()); } }
        else focusSenderCard(Math.min(s.focusedSenderIndex - 1, highest));
        return;
      }
      if (dir === 'down') { handled(); focusSenderCard(Math.min(s.focusedSenderIndex + 1, highest)); return; }
      if (key === 'enter') {
        handled();
        if (s.focusedSenderIndex === n) scanDeeper();
        else focusSenderCard(Math.max(0, s.focusedSenderIndex));
        return;
      }
      if (dir === 'right') {
        handled();
        const i = s.focusedSenderIndex >= 0 && s.focusedSenderIndex < n ? s.focusedSenderIndex : 0;
        const sender = s.senders[i];
        selectSender(sender);
        const count = (sender.emails || []).length || s.timeline.length;
        if (count > 0) focusEmailCard(count - 1);
        return;
      }
      if (key === 'escape') { handled(); remembered.current = null; setFocusedSenderIndex(-1); }
      return;
    }

    // Timeline panel.
    const tl = s.timeline;
    const cur = s.focusedEmailIndex >= 0 ? s.focusedEmailIndex : tl.length - 1;
    const entry = tl[cur];
    const backToSidebar = () => {
      setActivePanel('sidebar');
      const i = s.focusedSenderIndex >= 0 ? s.focusedSenderIndex : 0;
      requestAnimationFrame(() => document.querySelector(`[data-sender-card="${i}"]`)?.focus({ preventScroll: true }));
    };
    if (key === 'escape') {
      handled();
      if (entry && s.expandedEmailUids.has(entry.uid)) handleToggleExpandEmail(entry.uid);
      else if (s.expandedEmailUids.size > 0) setExpanded(new Set());
      else backToSidebar();
      return;
    }
    if (dir === 'left') { handled(); backToSidebar(); return; }
    if (tl.length === 0) return;
    const cardEl = document.querySelector(`[data-email-card="${cur}"]`);
    const scroller = cardEl?.closest('.timeline');
    if (dir === 'up') {
      handled();
      if (key === 'arrowup' && entry && s.expandedEmailUids.has(entry.uid) && cardEl && scroller
        && cardEl.getBoundingClientRect().top < scroller.getBoundingClientRect().top - 4) {
        scroller.scrollBy({ top: -55, behavior: 'smooth' });
        return;
      }
      // The first card is the top of the list: Up stays on it (the conversation header's buttons,
      // the first of which pins the sender, are reached with Tab, not by running past the list).
      focusEmailCard(Math.max(0, s.focusedEmailIndex - 1));
      return;
    }
    if (dir === 'down') {
      handled();
      if (key === 'arrowdown' && entry && s.expandedEmailUids.has(entry.uid) && cardEl && scroller
        && cardEl.getBoundingClientRect().bottom > scroller.getBoundingClientRect().bottom + 4) {
        scroller.scrollBy({ top: 55, behavior: 'smooth' });
        return;
      }
      focusEmailCard(Math.min(s.focusedEmailIndex + 1, tl.length - 1));
      return;
    }
    if (dir === 'right') { handled(); const a = zoneMembers(cardEl?.querySelector('[data-card-actions]'), true); if (a[0]) keyFocus(a[0]); return; }
    if (press) { handled(); handleToggleExpandEmail(entry.uid); return; }
    if (entry?.local) return;  // a reply just sent, not yet in the Sent folder: nothing to act on
    if (key === 'r') { handled(); actions.reply(entry, e.shiftKey ? 'replyAll' : 'reply', cur); return; }
    if (e.key === '*' || (e.shiftKey && e.key === '8')) { handled(); actions.star(entry); return; }
    if (key === 'f') { handled(); actions.forward(entry); return; }
    if (key === 'delete' || key === 'backspace' || key === 'x') { handled(); actions.delete(entry); }
  });

  return {
    activePanel, setActivePanel, focusedSenderIndex: shownSenderIndex, setFocusedSenderIndex, focusedEmailIndex, setFocusedEmailIndex,
    expandedEmailUids, handleToggleExpandEmail, handleExpandOnlyEmail, resetFocus, focusEmailCard,
  };
}
