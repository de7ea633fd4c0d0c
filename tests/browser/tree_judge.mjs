// The trees Debian's headless Chromium builds from HTML documents, read with its own parser
// (DOMParser, which builds a document as a page load does): for each document its body written
// as nested elements and text, attributes but a link's href and comments left out, text runs
// joined, the elements a message loses written as their drawn content (DROPPED; a select as the
// option it shows, or its options parted by line breaks as a list box; a legend as a span; an
// input as its value or label):
//   b() div(b("A") "B") a[https://a.example/](p("x"))
//   node tree_judge.mjs <playwright-core directory> <documents.json>
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [playwrightDir, file] = process.argv.slice(2);
const { chromium } = await import(pathToFileURL(join(playwrightDir, 'index.mjs')).href);
const documents = JSON.parse(await readFile(file, 'utf8'));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage();
const trees = await page.evaluate((docs) => {
  const write = (node) => {
    let out = '';
    let text = null;
    const flush = () => { if (text !== null) out += (out ? ' ' : '') + JSON.stringify(text); text = null; };
    const walk = (parent, optionsOnly) => {
      for (const child of parent.childNodes) {
        if (optionsOnly && !(child.nodeType === 1 && ['option', 'optgroup'].includes(child.localName))) continue;
        if (child.nodeType === 3) text = (text ?? '') + child.data;
        else if (child.nodeType !== 1) continue;
        else if (child.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
          if (!(child.namespaceURI.endsWith('svg') && ['style', 'script', 'title', 'desc', 'metadata'].includes(child.localName))) walk(child, false);
        } else if (child.localName === 'select' && !optionsOnly) {
          // Drawn closed, the option the browser chose; as a list box, every option, a line each.
          const listBox = child.multiple || child.size > 1;
          const shown = listBox ? [...child.options] : [...child.selectedOptions].slice(0, 1);
          shown.forEach((option, i) => {
            if (i > 0) { flush(); out += (out ? ' ' : '') + 'br()'; }
            walk(option, false);
          });
        } else if (child.localName === 'legend') {
          flush();
          out += (out ? ' ' : '') + 'span(' + write(child) + ')';
        } else if (child.localName === 'input') {
          const type = child.type;
          const label = type === 'submit' || type === 'reset'
            ? (child.hasAttribute('value') ? child.getAttribute('value') : type === 'submit' ? 'Submit' : 'Reset')
            : ['hidden', 'password', 'checkbox', 'radio', 'file', 'image', 'range', 'color', 'date', 'datetime-local',
              'month', 'week', 'time'].includes(type) ? '' : child.value;
          if (label) text = (text ?? '') + label;
        } else if (Object.hasOwn(DROPPED, child.localName)) {
          const shown = child.localName === 'dialog' && child.hasAttribute('open') ? 'content' : DROPPED[child.localName];
          if (shown !== 'none') walk(child, shown === 'options');
        } else {
          flush();
          const href = child.localName === 'a' && child.hasAttribute('href') ? `[${child.getAttribute('href')}]` : '';
          out += (out ? ' ' : '') + child.localName + href + '(' + write(child) + ')';
        }
      }
    };
    walk(node, false);
    flush();
    return out;
  };
  // Elements a message loses that shape the tree, written as the content a browser draws of them
  // (as a sanitized message holds it), and SVG and MathML as their drawn text.
  const DROPPED = Object.fromEntries([
    ...'applet button embed fieldset form input keygen listing marquee object option rb rtc search'.split(' ').map((n) => [n, 'content']),
    ...'audio canvas datalist dialog video'.split(' ').map((n) => [n, 'none']),
    ['select', 'options'], ['optgroup', 'options'],
  ]);
  return docs.map((html) => write(new DOMParser().parseFromString('<!DOCTYPE html><body>' + html, 'text/html').body));
}, documents);
await browser.close();
process.stdout.write(JSON.stringify(trees));
