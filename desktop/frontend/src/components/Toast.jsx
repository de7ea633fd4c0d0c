import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState } from 'react';
import { AlertCircle, AlertTriangle, CheckCircle2, X } from 'lucide-react';

const ToastContext = createContext(null);
const randomId = () => Math.random().toString(36).slice(2, 9).padEnd(7, '0');
const LIFETIME_MS = 5000;
// A warning stays longer, to be read whole (and a file name in it copied); the pointer resting on
// a toast keeps it until it moves away.
export const WARNING_LIFETIME_MS = 20000;

// Where the toasts stand: bottom right, never over a composer or a dialog (`.composer`, `.modal`),
// whose buttons (Send, Discard) are at their bottom right too. Beside such a box when there is room
// for a readable toast, else above it. `view` is the window's size, `boxes` the boxes' rectangles;
// gives the stack's distance from the bottom and its width. `keepClear` are smaller things the
// stack (`height` high) must not cover, the message cards' Reply, Star and Delete: the stack stands
// above one it would cover.
const MARGIN = 16;
const GAP = 8;
const WIDEST = 420;
const NARROWEST = 260;
export function toastPlacement(view, boxes, keepClear = [], height = 0) {
  let width = Math.min(WIDEST, view.width - 2 * MARGIN);
  let bottom = MARGIN;
  for (const r of boxes) {
    if (r.width === 0 || r.height === 0) continue;
    if (r.right <= view.width - MARGIN - width - GAP) continue;
    const beside = view.width - MARGIN - GAP - r.right;
    if (beside >= NARROWEST) width = beside;
    else bottom = Math.max(bottom, view.height - r.top + GAP);
  }
  if (height > 0) {
    // Lowest first: each one the stack would cover lifts it above that one.
    const clear = keepClear.filter((r) => r.width > 0 && r.height > 0 && r.top < view.height && r.bottom > 0)
      .sort((a, b) => b.bottom - a.bottom);
    for (const r of clear) {
      const left = view.width - MARGIN - width;
      const top = view.height - bottom - height;
      const covers = r.left < view.width - MARGIN && r.right > left && r.top < view.height - bottom && r.bottom > top;
      if (covers) bottom = view.height - r.top + GAP;
    }
  }
  return { bottom, width };
}

// Called when a composer or a dialog opens, closes or changes its size: the toasts move out of
// its way.
let placeNow = null;
export function toastRoomChanged() {
  placeNow?.();
}

// showToast(message, type, action, { detail, topic, kind }) shows a toast and gives back its id. A
// toast says each thing once: one of the same `kind` (when given), else of the same type and text,
// takes the place of the one before it. A toast goes after 5 seconds, a warning (type "warning":
// what went wrong around a message that did go out, its `detail` qel's own words, selectable so a
// file name in it can be copied) after 20; none goes while the pointer rests on it. It goes sooner
// when the user closes it, or once what it warns about is settled: settleToasts(topic) takes away
// the toasts shown with that topic. dismissToast(id) takes a toast away sooner.
export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const stack = useRef(null);
  const timers = useRef(new Map());
  const forget = (id) => {
    clearTimeout(timers.current.get(id)?.timer);
    timers.current.delete(id);
  };
  const dismissToast = useCallback((id) => {
    forget(id);
    setToasts((t) => t.filter((x) => x.id !== id));
  }, []);
  const settleToasts = useCallback((topic) => setToasts((t) => t.filter((x) => x.topic !== topic)), []);
  const startTimer = useCallback((id) => {
    const entry = timers.current.get(id);
    if (!entry) return;
    clearTimeout(entry.timer);
    entry.timer = setTimeout(() => dismissToast(id), entry.lifetime);
  }, [dismissToast]);
  const showToast = useCallback((message, type = 'success', action, { detail, topic, kind } = {}) => {
    const id = randomId();
    const same = (x) => (kind ? x.kind === kind : !x.kind && x.type === type && x.message === message);
    setToasts((t) => {
      for (const x of t) if (same(x)) forget(x.id);
      return [...t.filter((x) => !same(x)), { id, type, message, action, detail, topic, kind }];
    });
    timers.current.set(id, { lifetime: type === 'warning' ? WARNING_LIFETIME_MS : LIFETIME_MS, timer: null });
    startTimer(id);
    return id;
  }, [startTimer]);
  const hold = (id) => clearTimeout(timers.current.get(id)?.timer);

  useLayoutEffect(() => {
    let watched = [];
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => place()) : null;
    function place() {
      const el = stack.current;
      if (!el) return;
      const boxes = [...document.querySelectorAll('.composer, .modal')];
      const clear = el.childElementCount ? [...document.querySelectorAll('[data-card-actions]')] : [];
      const { bottom, width } = toastPlacement({ width: window.innerWidth, height: window.innerHeight },
        boxes.map((b) => b.getBoundingClientRect()), clear.map((b) => b.getBoundingClientRect()),
        el.getBoundingClientRect().height);
      el.style.bottom = `${bottom}px`;
      el.style.maxWidth = `${width}px`;
      if (sizes && (boxes.length !== watched.length || boxes.some((b, i) => b !== watched[i]))) {
        sizes.disconnect();
        for (const b of boxes) sizes.observe(b);
        watched = boxes;
      }
    }
    placeNow = place;
    place();
    // The cards move under the toasts as the conversation scrolls: placed again once a frame.
    let frame = 0;
    const onScroll = () => {
      if (frame || !stack.current?.childElementCount) return;
      frame = requestAnimationFrame(() => { frame = 0; place(); });
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', onScroll, true);
      sizes?.disconnect();
      if (placeNow === place) placeNow = null;
    };
  }, []);
  useLayoutEffect(() => toastRoomChanged(), [toasts]);

  return (
    <ToastContext.Provider value={{ showToast, dismissToast, settleToasts }}>
      {children}
      <div className="toast-stack" role="status" aria-live="polite" ref={stack}>
        {toasts.map((t) => (
          <div key={t.id} className={`toast toast-${t.type}`} data-testid="toast" data-kind={t.kind}
            onMouseEnter={() => hold(t.id)} onMouseLeave={() => startTimer(t.id)}>
            {t.type === 'success' ? <CheckCircle2 size={16} /> : t.type === 'warning' ? <AlertTriangle size={16} /> : <AlertCircle size={16} />}
            <span className="toast-message">{t.message}
              {t.detail && <span className="toast-detail" data-testid="toast-detail">{t.detail}</span>}</span>
            {t.action && (
              <button className="toast-action" onClick={() => { dismissToast(t.id); t.action.onClick(); }}>{t.action.label}</button>
            )}
            <button className="icon-btn" aria-label="Dismiss" onClick={() => dismissToast(t.id)}><X size={14} /></button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast() {
  const ctx = useContext(ToastContext);
  if (!ctx) throw new Error('useToast must be used within ToastProvider');
  return ctx;
}
