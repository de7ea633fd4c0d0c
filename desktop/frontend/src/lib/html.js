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

// Whether a detail's body is an HTML page: as qel names its kind (`body_type`). Only a detail that
// does not name it (kept from an older qel) is guessed from its markup.
export function bodyIsHtml(detail) {
  if (detail?.body_type === 'text/html') return true;
  if (detail?.body_type === 'text/plain') return false;
  return looksLikeHtml(detail?.body);
}

// Attributes through which an element fetches something when the document is shown (links,
// `a href`, are not among them: nothing is fetched until the user follows one).
const RESOURCE_ATTRS = ['src', 'srcset', 'background', 'poster', 'lowsrc', 'dynsrc', 'data', 'imagesrcset'];
const SVG_RESOURCE_HREF = ['image', 'feimage', 'use', 'script', 'pattern', 'filter', 'lineargradient', 'radialgradient',
  'textpath', 'mpath', 'tref', 'cursor', 'font-face-uri'];

// A URL with control characters and blanks removed, as browsers read it.
// eslint-disable-next-line no-control-regex
const squeeze = (url) => String(url ?? '').replace(/[\u0000-\u0020\u007f]+/g, '');

// True for what a message may show without asking: images carried in the message itself
// (data:, and cid: references the engine has not turned into data: yet).
export function isInlineUrl(url) {
  const u = squeeze(url).toLowerCase();
  return u.startsWith('data:') || u.startsWith('cid:');
}

// True for a reference that would be fetched from elsewhere: an address with a scheme or a
// protocol-relative one. Relative references (nothing to load in a message) are not counted.
export function isRemoteUrl(url) {
  const u = squeeze(url).toLowerCase();
  if (isInlineUrl(u)) return false;
  return u.startsWith('//') || /^[a-z][a-z0-9+.-]*:/.test(u);
}

// Every URL of a srcset, read as browsers read it: a URL runs to the next blank (a data: URL
// may hold commas); a comma ending it, or one after its descriptors, starts the next candidate.
export function srcsetUrls(value) {
  const s = String(value ?? '');
  const urls = [];
  let i = 0;
  const blank = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  while (i < s.length) {
    while (i < s.length && (blank(s[i]) || s[i] === ',')) i++;
    const start = i;
    while (i < s.length && !blank(s[i])) i++;
    let url = s.slice(start, i);
    if (url.endsWith(',')) url = url.replace(/,+$/, '');
    else while (i < s.length && s[i] !== ',') i++;
    if (url) urls.push(url);
  }
  return urls;
}

// CSS with every url(...), image-set("...") and @import "..." reference that is not inline
// replaced by an empty data: URL; `found` counts them. (Obfuscated references the scanner cannot
// see are still refused by the frame's content security policy.)
export function blockCssUrls(css, found = { count: 0 }) {
  const text = String(css ?? '');
  const replaced = text
    .replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, (m, q, url) => {
      if (isInlineUrl(url) || url.trim() === '' || url.trim().startsWith('#')) return m;
      found.count++;
      return 'url(data:,)';
    })
    .replace(/(@import\s+|image-set\(\s*|,\s*)(['"])([^'"]*)\2/gi, (m, lead, q, url) => {
      if (!isRemoteUrl(url)) return m;
      found.count++;
      return `${lead}${q}data:,${q}`;
    });
  return replaced;
}

// The canvas lets images shrink with the frame (height: auto), which takes the shape from the
// picture itself: a 1 by 1 tracking pixel given as 400 by 40 would be drawn 400 by 400. An image
// with both dimensions in pixels keeps the shape the message gave it.
function keepGivenShape(img) {
  const pixels = (name) => /^\s*(\d+(?:\.\d+)?)(?:px)?\s*$/i.exec(img.getAttribute(name) ?? '')?.[1];
  const w = Number(pixels('width'));
  const h = Number(pixels('height'));
  if (!(w > 0 && h > 0)) return;
  img.setAttribute('style', `aspect-ratio:${w}/${h};${img.getAttribute('style') ?? ''}`);
}

// Sanitizes message HTML for the canvas. Unless `allowRemote`, every reference that would load
// something from elsewhere (img src/srcset, SVG image href, video poster and src, background
// attributes, CSS url() in style attributes and style elements) is removed, and `blocked` says
// how many there were; relative references, which can load nothing, are dropped either way.
export function sanitizeMessage(html, { allowRemote = false } = {}) {
  const found = { count: 0 };
  const blockAttr = (node, name, urls) => {
    const remote = urls.some(isRemoteUrl);
    const unusable = urls.some((u) => !isRemoteUrl(u) && !isInlineUrl(u) && !squeeze(u).startsWith('#'));
    if (remote) found.count++;
    if ((remote && !allowRemote) || unusable) node.removeAttribute(name);
  };
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (!node.getAttribute) return;
    const tag = String(node.nodeName || '').toLowerCase();
    for (const name of RESOURCE_ATTRS) {
      if (!node.hasAttribute(name)) continue;
      const value = node.getAttribute(name);
      blockAttr(node, name, name.endsWith('srcset') ? srcsetUrls(value) : [value]);
    }
    if (SVG_RESOURCE_HREF.includes(tag)) {
      for (const name of ['href', 'xlink:href']) if (node.hasAttribute(name)) blockAttr(node, name, [node.getAttribute(name)]);
    }
    if (node.hasAttribute('style') && !allowRemote) node.setAttribute('style', blockCssUrls(node.getAttribute('style'), found));
    else if (node.hasAttribute('style')) blockCssUrls(node.getAttribute('style'), found);
    if (tag === 'img') keepGivenShape(node);
  });
  DOMPurify.addHook('afterSanitizeElements', (node) => {
    if (String(node.nodeName || '').toLowerCase() !== 'style') return;
    const css = blockCssUrls(node.textContent, found);
    if (!allowRemote) node.textContent = css;
  });
  try {
    const out = DOMPurify.sanitize(String(html ?? ''), {
      FORBID_TAGS: ['script', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select'],
      FORBID_ATTR: ['onerror', 'onload', 'onclick', 'onmouseover', 'onfocus', 'onblur', 'formaction'],
      ALLOW_DATA_ATTR: false,
      ADD_TAGS: ['style'],
      WHOLE_DOCUMENT: false,
      FORCE_BODY: true,
    });
    return { html: out, blocked: found.count };
  } finally {
    DOMPurify.removeHooks('afterSanitizeAttributes');
    DOMPurify.removeHooks('afterSanitizeElements');
  }
}

export function sanitizeHtml(html) {
  return sanitizeMessage(html).html;
}

// No script runs in the frame: the content security policy forbids scripts and every fetch but
// images carried in the message (remote images only once the user asked for them), and the frame
// is sandboxed without allow-scripts. Links navigate the frame itself (no target), which the
// desktop shell catches; the browser preview catches clicks with the page's own listeners.
export function canvasCsp({ allowRemote = false } = {}) {
  const img = allowRemote ? 'data: cid: https: http:' : 'data: cid:';
  return `default-src 'none'; img-src ${img}; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'`;
}
export const CANVAS_CSP = canvasCsp();

export function canvasDocument(safeHtml, mode, { allowRemote = false } = {}) {
  const dark = mode === 'dark';
  const c = dark
    ? { bg: '#111827', fg: '#e2e8f0', link: '#60a5fa', qb: '#475569', qf: '#94a3b8', code: 'rgba(255,255,255,0.10)' }
    : { bg: '#ffffff', fg: '#1a202c', link: '#2563eb', qb: '#cbd5e1', qf: '#64748b', code: 'rgba(0,0,0,0.06)' };
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${canvasCsp({ allowRemote })}">
<meta name="viewport" content="width=device-width, initial-scale=1">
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

const XLINK_NS = 'http://www.w3.org/1999/xlink';

// The link an event in a message belongs to: the nearest element around `node` that has an href
// (HTML a and area, SVG a with href or xlink:href), else the nearest other element with one;
// null when there is none. Every one of them goes through the link rules, never the frame.
export function linkOf(node) {
  let other = null;
  for (let el = node?.nodeType === 1 ? node : node?.parentElement; el; el = el.parentElement) {
    const href = el.getAttribute?.('href') ?? el.getAttributeNS?.(XLINK_NS, 'href') ?? null;
    if (href === null) continue;
    const name = String(el.localName || '').toLowerCase();
    if (name === 'a' || name === 'area') return { element: el, href };
    other ??= { element: el, href };
  }
  return other;
}

// What a link click does: { kind: 'ignore' | 'connect' | 'anchor' | 'open' | 'blocked', target }
export function classifyLink(href) {
  const h = String(href ?? '').trim();
  if (h === '' || h === '#') return { kind: 'ignore', target: h };
  if (h.toLowerCase().startsWith('#action:connect')) return { kind: 'connect', target: h };
  if (h.startsWith('#')) return { kind: 'anchor', target: h.slice(1) };
  const url = h.startsWith('//') ? `https:${h}` : h;
  const lower = url.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://') || lower.startsWith('mailto:')) return { kind: 'open', target: url };
  return { kind: 'blocked', target: h };
}
