import { describe, expect, it } from 'vitest';
import { canvasDocument, classifyLink, linkOf, sanitizeMessage, srcsetUrls } from '../../src/lib/html.js';

const PIXEL = 'data:image/png;base64,iVBORw0KGgo=';

describe('remote content in messages', () => {
  // Each fixture loads one thing from elsewhere when shown; `still` is what must stay.
  it.each([
    ['img src', '<img src="https://t.example/p.gif" alt="x">', 'alt="x"'],
    ['protocol-relative img', '<img src="//t.example/p.gif">', '<img>'],
    ['srcset', `<img src="${PIXEL}" srcset="https://t.example/1x.png 1x, https://t.example/2x.png 2x">`, PIXEL],
    ['picture source', '<picture><source srcset="http://t.example/a.webp"></picture>', '<picture>'],
    ['SVG image href', '<svg><image href="https://t.example/i.png"></image></svg>', '<image>'],
    ['SVG image xlink:href', '<svg><image xlink:href="https://t.example/i.png"></image></svg>', '<image>'],
    ['video poster and source', '<video poster="https://t.example/p.jpg" src="https://t.example/v.mp4"></video>', '<video>'],
    ['table background', '<table background="https://t.example/bg.png"><tr><td>x</td></tr></table>', '<td>x</td>'],
    ['inline style', '<div style="color: red; background: url(&quot;https://t.example/bg.png&quot;)">x</div>', 'color: red'],
    ['style element', '<style>p { background-image: url(http://t.example/a.png) }</style><p>x</p>', 'background-image'],
    ['style import', '<style>@import "https://t.example/s.css"; p{}</style>', 'p{}'],
    ['upper-case scheme', '<img src="HTTPS://T.EXAMPLE/P.GIF">', '<img>'],
  ])('%s is removed until the user asks', (name, html, still) => {
    const blocked = sanitizeMessage(html);
    expect(blocked.blocked).toBeGreaterThan(0);
    expect(blocked.html).not.toMatch(/t\.example/i);
    expect(blocked.html).toContain(still);
    const allowed = sanitizeMessage(html, { allowRemote: true });
    expect(allowed.html).toMatch(/t\.example/i);
  });

  it('keeps images carried in the message and counts nothing for them', () => {
    const html = `<img src="${PIXEL}"><img src="cid:logo@x"><div style="background:url(${PIXEL})">x</div>`;
    const out = sanitizeMessage(html);
    expect(out.blocked).toBe(0);
    expect(out.html).toContain(`src="${PIXEL}"`);
    expect(out.html).toContain('src="cid:logo@x"');
    expect(out.html).toContain(`url(${PIXEL})`);
  });

  it('drops relative references, which can load nothing but the program\'s own files', () => {
    const out = sanitizeMessage('<img src="index.html"><img src="../assets/x.js">', { allowRemote: true });
    expect(out.html).toBe('<img><img>');
    expect(out.blocked).toBe(0);
  });

  it('links stay links and lose their target, so a click navigates the frame where the shell sees it', () => {
    const out = sanitizeMessage('<a href="https://example.org/x" target="_blank">x</a>');
    expect(out.blocked).toBe(0);
    expect(out.html).toBe('<a href="https://example.org/x">x</a>');
  });

  it('the frame\'s policy admits remote images only when they were asked for', () => {
    const csp = (doc) => /Content-Security-Policy" content="([^"]*)"/.exec(doc)[1];
    expect(csp(canvasDocument('', 'light'))).toMatch(/img-src data: cid:;/);
    expect(csp(canvasDocument('', 'light', { allowRemote: true }))).toMatch(/img-src data: cid: https: http:;/);
    for (const doc of [canvasDocument('', 'dark'), canvasDocument('', 'light', { allowRemote: true })]) {
      expect(csp(doc)).toMatch(/default-src 'none'/);
      expect(doc).not.toMatch(/<base/);
    }
  });

  it('reads srcset URLs as browsers do, data: URLs with their commas', () => {
    expect(srcsetUrls(`${PIXEL} 1x,https://a.example/b.png 2x, c.png,, d.png`))
      .toEqual([PIXEL, 'https://a.example/b.png', 'c.png', 'd.png']);
  });

  it('reads the page\'s own action links without regard to case', () => {
    expect(classifyLink('#Action:Connect').kind).toBe('connect');
    expect(classifyLink('HTTPS://example.org').kind).toBe('open');
  });

  it('finds the link of every element with an href, image map areas and SVG links too', () => {
    document.body.innerHTML = '<p id="p"><a href="https://a.example/"><b id="b">x</b></a></p>'
      + '<map name="m"><area id="area" href="https://area.example/" coords="0,0,9,9"></map>'
      + '<svg><a id="svg" xlink:href="https://svg.example/"><image id="img" href="data:image/png;base64,AA"/></a>'
      + '<use id="use" href="#p"/></svg>';
    const at = (id) => linkOf(document.getElementById(id));
    expect(at('b').href).toBe('https://a.example/');
    expect(at('area')).toEqual({ element: document.getElementById('area'), href: 'https://area.example/' });
    // A link around an element with an href of its own is the one followed.
    expect(at('img').href).toBe('https://svg.example/');
    expect(at('use').href).toBe('#p');
    expect(at('p')).toBe(null);
    expect(linkOf(document.getElementById('b').firstChild).href).toBe('https://a.example/');
    expect(linkOf(null)).toBe(null);
  });
});
