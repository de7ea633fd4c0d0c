import { createContext, useCallback, useContext, useState } from 'react';
import { AlertCircle, AlertTriangle, CheckCircle2, X } from 'lucide-react';

const ToastContext = createContext(null);
const randomId = () => Math.random().toString(36).slice(2, 9).padEnd(7, '0');
const LIFETIME_MS = 5000;

// showToast(message, type, action, { detail }) shows a toast and gives back its id; a toast goes
// after 5 seconds, except a warning (type "warning"): what went wrong around a message that did go
// out (its `detail`, qel's own words, selectable so a path in it can be copied) stays until the
// user closes it. dismissToast(id) takes a toast away sooner.
export function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const dismissToast = useCallback((id) => setToasts((t) => t.filter((x) => x.id !== id)), []);
  const showToast = useCallback((message, type = 'success', action, { detail } = {}) => {
    const id = randomId();
    setToasts((t) => [...t, { id, type, message, action, detail }]);
    if (type !== 'warning') setTimeout(() => dismissToast(id), LIFETIME_MS);
    return id;
  }, [dismissToast]);
  return (
    <ToastContext.Provider value={{ showToast, dismissToast }}>
      {children}
      <div className="toast-stack" role="status" aria-live="polite">
        {toasts.map((t) => (
          <div key={t.id} className={`toast toast-${t.type}`} data-testid="toast">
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
