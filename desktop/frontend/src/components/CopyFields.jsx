// The Cc and Bcc fields of the composers are opened on purpose: by their buttons, which Tab passes
// by (Tab goes from the recipients to the subject and the text), or by Ctrl+Shift+C and
// Ctrl+Shift+B from anywhere in the composer.
const SHORTCUTS = { cc: 'Control+Shift+C', bcc: 'Control+Shift+B' };
const SHOWN = { cc: 'Ctrl+Shift+C', bcc: 'Ctrl+Shift+B' };

// The field a key opens ("cc" or "bcc"), or null.
export function copyFieldKey(e) {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return null;
  const k = String(e.key).toLowerCase();
  return k === 'c' ? 'cc' : k === 'b' ? 'bcc' : null;
}

// Focuses the field once it is drawn.
export function focusSoon(ref) {
  setTimeout(() => ref.current?.focus(), 0);
}

export function CopyFieldButton({ field, label, onClick }) {
  const name = field === 'cc' ? 'Cc' : 'Bcc';
  return (
    <button type="button" className="btn btn-xs" tabIndex={-1} title={`Add ${name} (${SHOWN[field]})`}
      aria-keyshortcuts={SHORTCUTS[field]} onClick={onClick}>{label}</button>
  );
}
