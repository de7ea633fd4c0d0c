// Message HTML: detection, sanitizing, the canvas document and link rules.
import DOMPurify from 'dompurify';

const HTML_TAGS = ['!doctype', 'html', 'head', 'body', 'p', 'div', 'span', 'table', 'ul', 'ol', 'li',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'a', 'br'];

// True when the body holds an opening tag of a common HTML element (scanned by hand).
export function looksLikeHtml(body) {
  const s = String(body ?? '').toLowerCase();
  let i = s.indexOf('<');
  while (i !== -1) {
    let j = i + 1;
    let name = '';
    while (j < s.length && /[a-z0-9!]/.test(s[j])) name += s[j++];
    const next = s[j];
    if (HTML_TAGS.includes(name) && (next === undefined || next === '>' || next === '/' || /\s/.test(next))) return true;
    i = s.indexOf('<', i + 1);
  }
  return false;
}

export function sanitizeHtml(html) {
  return DOMPurify.sanitize(String(html ?? ''), {
    FORBID_TAGS: ['script', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select'],
    FORBID_ATTR: ['onerror', 'onload', 'onclick', 'onmouseover', 'onfocus', 'onblur', 'formaction'],
    ALLOW_DATA_ATTR: false,
    ADD_TAGS: ['style'],
    WHOLE_DOCUMENT: false,
    FORCE_BODY: true,
  });
}

// No script runs in the frame: the content security policy forbids scripts and any fetch
// except images, and the frame is sandboxed without allow-scripts. Link clicks are caught
// by the page's own listeners on the frame's document.
export const CANVAS_CSP = "default-src 'none'; img-src data: cid: https: http:; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'";

export function canvasDocument(safeHtml, mode) {
  const dark = mode === 'dark';
  const c = dark
    ? { bg: '#111827', fg: '#e2e8f0', link: '#60a5fa', qb: '#475569', qf: '#94a3b8', code: 'rgba(255,255,255,0.10)' }
    : { bg: '#ffffff', fg: '#1a202c', link: '#2563eb', qb: '#cbd5e1', qf: '#64748b', code: 'rgba(0,0,0,0.06)' };
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${CANVAS_CSP}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<base target="_blank">
<style>
:root{color-scheme:${dark ? 'dark' : 'light'}}
html,body{background:${c.bg}}
body{margin:0;padding:16px 20px;color:${c.fg};font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;font-size:13.5px;line-height:1.55;overflow-wrap:anywhere;word-break:break-word}
img{max-width:100%;height:auto}table{max-width:100%}
a{color:${c.link};text-decoration:underline;cursor:pointer}
blockquote{margin:0.5em 0;padding-left:10px;border-left:3px solid ${c.qb};color:${c.qf}}
pre,code{font-family:ui-monospace,"JetBrains Mono",monospace;font-size:0.9em;background:${c.code};padding:2px 4px;border-radius:3px}
</style></head><body>${safeHtml}</body></html>`;
}

// What a link click does: { kind: 'ignore' | 'connect' | 'anchor' | 'open' | 'blocked', target }
export function classifyLink(href) {
  const h = String(href ?? '').trim();
  if (h === '' || h === '#') return { kind: 'ignore', target: h };
  if (h.startsWith('#action:connect')) return { kind: 'connect', target: h };
  if (h.startsWith('#')) return { kind: 'anchor', target: h.slice(1) };
  const url = h.startsWith('//') ? `https:${h}` : h;
  const lower = url.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://') || lower.startsWith('mailto:')) return { kind: 'open', target: url };
  return { kind: 'blocked', target: h };
}
