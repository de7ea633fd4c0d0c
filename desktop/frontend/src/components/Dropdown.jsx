import { useEffect, useRef, useState } from 'react';
import { whileClosed } from '../hooks/useDialog.js';

// A drop-down menu under its trigger with arrow-key highlight, Enter/Space to choose.
function Dropdown({ open, header, entries, selected, onChoose, onClose, minWidth = 240, anchorRef }) {
  const [hi, setHi] = useState(0);
  const [maxH, setMaxH] = useState(320);
  const listRef = useRef(null);

  useEffect(() => {
    if (!open) return;
    const idx = entries.findIndex((e) => e.value === selected && !e.disabled);
    setHi(idx >= 0 ? idx : entries.findIndex((e) => !e.disabled));
    const measure = () => {
      const r = anchorRef?.current?.getBoundingClientRect();
      const below = r ? window.innerHeight - r.bottom : 400;
      setMaxH(Math.max(160, below - 16));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e) => {
      const move = (dir) => {
        let i = hi;
        for (;;) {
          const n = i + dir;
          if (n < 0 || n >= entries.length) break;
          i = n;
          if (!entries[i].disabled) break;
        }
        if (!entries[i]?.disabled) setHi(i);
      };
      if (e.key === 'ArrowDown') { e.preventDefault(); e.stopPropagation(); move(1); }
      else if (e.key === 'ArrowUp') { e.preventDefault(); e.stopPropagation(); move(-1); }
      else if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault(); e.stopPropagation();
        const entry = entries[hi];
        if (entry && !entry.disabled) onChoose(entry.value);
      } else if (e.key === 'Escape' || e.key === 'Tab') { e.stopPropagation(); onClose(); }
    };
    const onDown = (e) => {
      if (listRef.current?.contains(e.target) || anchorRef?.current?.contains(e.target)) return;
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onDown, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onDown, true);
    };
  }, [open, hi, entries, onChoose, onClose, anchorRef]);

  useEffect(() => {
    if (open) listRef.current?.querySelector(`[data-index="${hi}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [hi, open]);

  if (!open) return null;
  return (
    <div className="dropdown" role="menu" ref={listRef} style={{ minWidth, maxHeight: maxH }} data-dropdown-open="true">
      {header && <div className="dropdown-header">{header}</div>}
      {entries.map((e, i) => {
        const Icon = e.icon;
        return (
          <div key={e.value} role="menuitem" data-index={i} aria-disabled={e.disabled || undefined}
            className={`dropdown-item${i === hi ? ' highlighted' : ''}${e.value === selected ? ' selected' : ''}${e.disabled ? ' disabled' : ''}`}
            onMouseEnter={() => !e.disabled && setHi(i)}
            onClick={() => !e.disabled && onChoose(e.value)}>
            {Icon && <Icon size={15} />}
            <div className="dropdown-text">
              <div className="dropdown-label" dir="auto">{e.label}</div>
              {e.description && <div className="dropdown-desc">{e.description}</div>}
            </div>
            {e.badge && <span className="badge">{e.badge}</span>}
          </div>
        );
      })}
    </div>
  );
}

// Its entries and handlers are new at every draw of the sidebar; closed, it is not drawn again.
export default whileClosed(Dropdown);
