import { createContext, useCallback, useContext, useLayoutEffect, useRef, useState } from 'react';
import { AlertCircle, AlertTriangle, CheckCircle2, X } from 'lucide-react';

const ToastContext = createContext(null);
const randomId = () => Math.random().toString(36).slice(2, 9).padEnd(7, '0');
const LIFETIME_MS = 5000;

// Where the toasts stand: bottom right, never over a composer or a dialog (`.composer`, `.modal`),
// whose buttons (Send, Discard) are at their bottom right too. Beside such a box when there is room
// for a readable toast, else above it. `view` is the window's size, `boxes` the boxes' rectangles;
// gives the stack's distance from the bottom and its width.
const MARGIN = 16;
const GAP = 8;
const WIDEST = 420;
const NARROWEST = 260;
export function toastPlacement(view, boxes) {
  let width = Math.min(WIDEST, view.width - 2 * MARGIN);
  let bottom = MARGIN;
  for (const r of boxes) {
    if (r.width === 0 || r.height === 0) continue;
    if (r.right <= view.width - MARGIN - width - GAP) continue;
    const beside = view.width - MARGIN - GAP - r.right;
    if (beside >= NARROWEST) width = beside;
    else bottom = Math.max(bottom, view.height - r.top + GAP);
  }
  return { bottom, width };
}

// Called when a composer or a dialog opens, closes or changes its size: the toasts move out of
// its way.
let placeNow = null;
export function toastRoomChanged() {
  placeNow?.();
}

// showToast(message, type, action, { detail, topic, kind }) shows a toast (kind: the kind of qel's
// outcome it tells, when it tells one) and gives back its id; a toast
// goes after 5 seconds, except a warning (type "warning"): what went wrong around a message that
// did go out (its `detail`, qel's own words, selectable so a file name in it can be copied) stays
// until the user closes it, or until what it warns about is settled: settleToasts(topic) takes
// away the toasts shown with that topic. dismissToast(id) takes a toast away sooner.
export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const stack = useRef(null);
  const dismissToast = useCallback((id) => setToasts((t) => t.filter((x) => x.id !== id)), []);
  const settleToasts = useCallback((topic) => setToasts((t) => t.filter((x) => x.topic !== topic)), []);
  const showToast = useCallback((message, type = 'success', action, { detail, topic, kind } = {}) => {
    const id = randomId();
    setToasts((t) => [...t, { id, type, message, action, detail, topic, kind }]);
    if (type !== 'warning') setTimeout(() => dismissToast(id), LIFETIME_MS);
    return id;
  }, [dismissToast]);

  useLayoutEffect(() => {
    let watched = [];
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => place()) : null;
    function place() {
      const el = stack.current;
      if (!el) return;
      const boxes = [...document.querySelectorAll('.composer, .modal')];
      const { bottom, width } = toastPlacement({ width: window.innerWidth, height: window.innerHeight },
        boxes.map((b) => b.getBoundingClientRect()));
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
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('resize', place);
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
          <div key={t.id} className={`toast toast-${t.type}`} data-testid="toast" data-kind={t.kind}>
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
