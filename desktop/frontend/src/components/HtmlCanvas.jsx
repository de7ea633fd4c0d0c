import { useEffect, useMemo, useRef, useState } from 'react';
import { Moon, Sun } from 'lucide-react';
import { canvasDocument, classifyLink, linkOf, sanitizeMessage } from '../lib/html.js';
import { logger } from '../lib/logger.js';
import { KEYS, readCanvasMode, writeKey } from '../lib/storage.js';
import { openExternalUrl } from '../ipc/client.js';

export function useCanvasMode() {
  const [mode, setMode] = useState(readCanvasMode);
  useEffect(() => {
    const onChange = (e) => setMode(e.detail === 'dark' ? 'dark' : 'light');
    const onStorage = (e) => {
      if (e.key === KEYS.canvasMode && (e.newValue === 'light' || e.newValue === 'dark')) setMode(e.newValue);
    };
    window.addEventListener('nuvra-canvas-mode-change', onChange);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener('nuvra-canvas-mode-change', onChange);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  const toggle = () => {
    const next = mode === 'dark' ? 'light' : 'dark';
    writeKey(KEYS.canvasMode, next);
    window.dispatchEvent(new CustomEvent('nuvra-canvas-mode-change', { detail: next }));
  };
  return [mode, toggle];
}

// Follows one link of a message: only web and mail links leave the page.
export function handleLink(href, root) {
  const { kind, target } = classifyLink(href);
  logger.uiState('HtmlEmailViewer', `Link "${String(href ?? '').trim()}" -> ${kind}`);
  if (kind === 'connect') window.dispatchEvent(new Event('nuvra:open-account-setup'));
  else if (kind === 'anchor') {
    const el = root?.getElementById?.(target) || root?.getElementsByName?.(target)?.[0];
    el?.scrollIntoView?.({ behavior: 'smooth' });
  } else if (kind === 'open') openExternalUrl(target).catch((e) => console.error('Failed to open external link:', e));
  else if (kind === 'blocked') logger.uiState('HtmlEmailViewer', `Blocked unsupported link scheme: "${target}"`);
}

// The message frame a shell event (pointer at x, y) belongs to: the frame under the pointer, else
// the frame holding the focus (a link followed with the keyboard).
function frameOfShellEvent(detail) {
  const at = Number.isFinite(detail?.x) && detail.x >= 0 ? document.elementFromPoint(detail.x, detail.y) : null;
  if (at?.tagName === 'IFRAME') return at;
  const active = document.activeElement;
  return active?.tagName === 'IFRAME' ? active : null;
}

export default function HtmlCanvas({ html }) {
  const [mode, toggle] = useCanvasMode();
  const [height, setHeight] = useState(100);
  const [hover, setHover] = useState(null);
  // Remote images load only after the user asked, for this message.
  const [remoteAllowedFor, setRemoteAllowedFor] = useState(null);
  const allowRemote = remoteAllowedFor !== null && remoteAllowedFor === html;
  const frameRef = useRef(null);

  const safe = useMemo(() => {
    const start = logger.renderStart('HtmlEmailViewer', 'Sanitize HTML');
    const out = sanitizeMessage(html, { allowRemote });
    logger.renderDone('HtmlEmailViewer', start, `Sanitized HTML (${String(html ?? '').length} -> ${out.html.length} chars, remote: ${out.blocked})`);
    return out;
  }, [html, allowRemote]);
  const doc = useMemo(() => canvasDocument(safe.html, mode, { allowRemote }), [safe, mode, allowRemote]);

  useEffect(() => {
    window.__nuvra_open_link = (href) => handleLink(href, frameRef.current?.contentDocument);
    window.__nuvra_hover_link = (href) => setHover(href || null);
    // The desktop shell reports links in message frames, which run no script, as window events.
    const onHover = (e) => {
      const href = e.detail?.href || null;
      if (href && frameOfShellEvent(e.detail) === frameRef.current) setHover(href);
      else setHover(null);
    };
    const onFrameLink = (e) => {
      if (frameOfShellEvent(e.detail) !== frameRef.current) return;
      handleLink(e.detail.href, frameRef.current?.contentDocument);
    };
    window.addEventListener('nuvra:link-hover', onHover);
    window.addEventListener('nuvra:frame-link', onFrameLink);
    return () => {
      if (window.__nuvra_open_link) delete window.__nuvra_open_link;
      if (window.__nuvra_hover_link) delete window.__nuvra_hover_link;
      window.removeEventListener('nuvra:link-hover', onHover);
      window.removeEventListener('nuvra:frame-link', onFrameLink);
    };
  }, []);

  const onLoad = () => {
    const frame = frameRef.current;
    let d;
    try {
      d = frame.contentDocument;
      if (!d) throw new Error('no frame document');
      const measure = () => {
        const h = Math.max(d.body?.scrollHeight ?? 0, d.documentElement?.scrollHeight ?? 0, 40);
        setHeight(h);
        logger.uiState('HtmlEmailViewer', `Iframe rendered (height: ${h}px, canvas: ${mode})`);
      };
      measure();
      d.querySelectorAll('img').forEach((img) => { if (!img.complete) img.addEventListener('load', measure, { once: true }); });
      if (typeof ResizeObserver !== 'undefined' && d.body) new ResizeObserver(measure).observe(d.body);
      // Every element with an href (a, area, SVG links) goes through the link rules; none
      // navigates the frame.
      const onClick = (e) => {
        if (e.type === 'auxclick' && e.button !== 1) return;
        const link = linkOf(e.target);
        if (!link) return;
        e.preventDefault();
        e.stopPropagation();
        handleLink(link.href, d);
      };
      d.addEventListener('click', onClick, true);
      d.addEventListener('auxclick', onClick, true);
      d.addEventListener('mouseover', (e) => setHover(linkOf(e.target)?.href || null), true);
      d.addEventListener('mouseout', (e) => { if (!linkOf(e.relatedTarget)) setHover(null); }, true);
      logger.uiState('HtmlEmailViewer', `Configured link listeners (doc: true, win: ${!!frame.contentWindow}, anchors: ${d.querySelectorAll('[href]').length})`);
    } catch (e) {
      console.warn('Iframe setup notice:', e);
    }
  };

  return (
    <div className={`canvas canvas-${mode}`}>
      <div className="canvas-head">
        <button className="btn btn-xs" title={mode === 'dark' ? 'Switch to light canvas' : 'Switch to dark canvas'} onClick={toggle}>
          {mode === 'dark' ? <><Sun size={12} /> Light background</> : <><Moon size={12} /> Dark background</>}
        </button>
      </div>
      {safe.blocked > 0 && !allowRemote && (
        <div className="remote-bar" role="status" data-testid="remote-bar"
          style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 10px', fontSize: 12, whiteSpace: 'nowrap', overflow: 'hidden' }}>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>Remote images were blocked</span>
          <button className="btn btn-xs" onClick={() => setRemoteAllowedFor(html)}>Load images</button>
        </div>
      )}
      {/* No allow-scripts: message HTML can never run code; same origin lets the page measure the frame. */}
      <iframe ref={frameRef} title="Email content" sandbox="allow-same-origin" srcDoc={doc} onLoad={onLoad}
        style={{ height, width: '100%', border: 0, display: 'block' }} />
      {hover && <div className="link-pill">{hover}</div>}
    </div>
  );
}
