import { useEffect, useRef } from 'react';
import { AlertTriangle, Send, Trash2 } from 'lucide-react';
import { useDialog } from '../hooks/useDialog.js';

const ICONS = { warning: AlertTriangle, delete: Trash2, send: Send };

export default function ConfirmDialog({ open, title, description, confirmLabel = 'Confirm', cancelLabel = 'Cancel',
  variant = 'primary', icon = 'warning', onConfirm, onCancel, busy = false }) {
  const confirmRef = useRef(null);
  const cancelRef = useRef(null);
  useDialog(open, () => onCancel?.());

  useEffect(() => {
    if (!open) return undefined;
    const t = setTimeout(() => (variant === 'danger' ? cancelRef : confirmRef).current?.focus(), 50);
    return () => clearTimeout(t);
  }, [open, variant]);

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        const other = document.activeElement === confirmRef.current ? cancelRef : confirmRef;
        other.current?.focus();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        if (busy) return;
        if (document.activeElement === cancelRef.current) onCancel?.();
        else onConfirm?.();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, busy, onCancel, onConfirm]);

  if (!open) return null;
  const Icon = ICONS[icon] || AlertTriangle;
  return (
    <div className="modal-backdrop confirm-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget && !busy) onCancel?.(); }}>
      <div className={`modal confirm-dialog confirm-${variant}`} role="dialog" aria-modal="true" aria-label={title}>
        <div className="confirm-head"><Icon size={20} /><h3>{title}</h3></div>
        <div className="confirm-body">{description}</div>
        <div className="confirm-actions">
          <button ref={cancelRef} className="btn" disabled={busy} onClick={onCancel}>{cancelLabel}</button>
          <button ref={confirmRef} className={`btn ${variant === 'danger' ? 'btn-danger' : 'btn-primary'}`} disabled={busy} onClick={onConfirm}>{confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}
