import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { testPage } from './page.js';
import AccountWizard from '../../src/components/AccountWizard.jsx';
import NewMessageDialog from '../../src/components/NewMessageDialog.jsx';
import { ToastProvider, toastPlacement, useToast } from '../../src/components/Toast.jsx';
import * as ipc from '../../src/ipc/client.js';
import { showSentToasts } from '../../src/lib/sentNotice.js';

const page = testPage();
const { show } = page;
beforeEach(() => localStorage.clear());

describe('toasts beside the composers', () => {
  const view = { width: 1280, height: 800 };
  const box = (left, top, right, bottom) => ({ left, top, right, bottom, width: right - left, height: bottom - top });
  it.each([
    ['nothing open', [], { bottom: 16, width: 420 }],
    // The docked reply composer runs to the window's right edge: the toasts stand above it.
    ['the docked composer', [box(380, 640, 1280, 800)], { bottom: 168, width: 420 }],
    // A dialog in the middle leaves room at its right: the toasts stand there, narrower.
    ['a dialog with room beside it', [box(360, 165, 920, 635)], { bottom: 16, width: 336 }],
    ['a dialog too wide to stand beside', [box(40, 200, 1240, 700)], { bottom: 608, width: 420 }],
    ['a dialog over the composer', [box(380, 640, 1280, 800), box(430, 250, 850, 550)], { bottom: 168, width: 406 }],
    ['a box left of the toasts', [box(0, 0, 300, 800)], { bottom: 16, width: 420 }],
  ])('%s', (_, boxes, placed) => {
    expect(toastPlacement(view, boxes)).toEqual(placed);
  });
});

describe('the warning about a Sent copy kept in a file', () => {
  const kept = 'Warning: the message was sent, but no copy is in the Sent folder (NO [TRYCREATE]). It is kept in '
    + '/home/ann/.local/share/qel/sent kept/unfiled_20261215_1.eml and filed in the Sent folder at the account\'s next sync or send.';
  let api;
  function Grab() {
    api = useToast();
    return null;
  }
  const texts = () => [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.textContent);

  it('names the kept file without qel\'s data path and goes once the copies are filed, for that account only', () => {
    show(<ToastProvider><Grab /></ToastProvider>);
    act(() => showSentToasts(api, 'Reply sent to Bob!', ipc.sentOutcome({ message: 'Email sent.', warning: kept }), 'work'));
    act(() => showSentToasts(api, 'Reply sent to Eve!', ipc.sentOutcome({ message: 'Email sent.', warning: kept }), 'home'));
    act(() => showSentToasts(api, 'Sent!', ipc.sentOutcome({ message: 'ok', warning: 'Warning: attachment renamed' }), 'work'));
    expect(document.querySelector('[data-testid=toast-detail]').textContent).toBe('Warning: the message was sent, but no copy is '
      + 'in the Sent folder (NO [TRYCREATE]). It is kept in qel\'s data folder as unfiled_20261215_1.eml and filed in the Sent '
      + 'folder at the account\'s next sync or send.');
    expect(texts().join()).not.toContain('/home/ann');

    // The next send of that account filed them on its way.
    act(() => showSentToasts(api, 'New message sent successfully!',
      ipc.sentOutcome({ message: "Email sent.\nFiled 1 kept sent message(s) in 'Sent'." }), 'work'));
    const left = texts();
    expect(left.filter((t) => t.startsWith('Reply sent to'))).toEqual([expect.stringContaining('Reply sent to Eve!')]);
    expect(left.some((t) => t.startsWith('Sent!'))).toBe(true);
  });
});

describe('the new message dialog\'s keyboard', () => {
  // The order Tab visits the dialog's fields and buttons in (none uses a positive tabindex).
  const tabPath = () => [...document.querySelectorAll('[role=dialog] input, [role=dialog] textarea, [role=dialog] button')]
    .filter((el) => el.tabIndex >= 0 && !el.disabled);
  const open = () => show(<NewMessageDialog open accounts={[{ name: 'work', email: 'me@work.example' }]} activeAccount={null}
    onClose={() => {}} onSent={() => {}} />);

  it('goes from the recipient to the subject and the text; Cc and Bcc open on purpose', async () => {
    open();
    const path = tabPath();
    const to = document.querySelector('[data-testid=compose-to]');
    const at = path.indexOf(to);
    expect(path.slice(at + 1, at + 3).map((el) => el.dataset.testid)).toEqual(['compose-subject', 'compose-body']);
    expect(path.some((el) => /Cc|Bcc/.test(el.textContent))).toBe(false);

    const keys = (key) => act(() => document.querySelector('[data-testid=compose-subject]')
      .dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey: true, bubbles: true })));
    keys('C');
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.activeElement.placeholder).toBe('cc@example.com');
    keys('B');
    await act(() => new Promise((done) => setTimeout(done, 0)));
    expect(document.activeElement.placeholder).toBe('bcc@example.com');
    // Once open they are on the way, in their place after To.
    const after = tabPath().map((el) => el.dataset.testid || el.placeholder).filter(Boolean);
    expect(after.slice(after.indexOf('compose-to'), after.indexOf('compose-to') + 5))
      .toEqual(['compose-to', 'cc@example.com', 'bcc@example.com', 'compose-subject', 'compose-body']);
  });
});

describe('the account wizard after a refused login', () => {
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  it('names the password field and its eye button, and keeps the big providers\' advice off another server', async () => {
    vi.spyOn(ipc, 'addAccount').mockResolvedValue({ success: false, status: 'failed', account: null,
      message: 'IMAP: NO Response: [AUTHENTICATIONFAILED] Authentication failed.\n\nPossible Causes & Troubleshooting:\n'
        + '  - Basic/Legacy Authentication: Many providers (including Gmail, Outlook, Yahoo) disable basic password authentication '
        + "by default. You may need to explicitly enable IMAP access, allow 'less secure apps', or generate an App Password." });
    show(<AccountWizard open accounts={[]} onboarding={false} onClose={() => {}} onAdded={() => {}} />);
    act(() => type(document.querySelector('[data-testid=wizard-email]'), 'me@mail.example.test'));
    const field = document.querySelector('[data-testid=wizard-password]');
    act(() => type(field, 'wrong'));
    await act(async () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Connect Account').click());
    const error = document.querySelector('.error-box').textContent;
    expect(error).toContain('Authentication failed.');
    expect(error).not.toContain('less secure');

    expect(field.labels[0].textContent).toBe('Account Password');
    const eye = document.querySelector('[aria-controls=wizard-password]');
    expect([eye.getAttribute('aria-label'), eye.getAttribute('aria-pressed')]).toEqual(['Show password', 'false']);
    act(() => eye.click());
    expect([eye.getAttribute('aria-label'), eye.getAttribute('aria-pressed'), field.type]).toEqual(['Hide password', 'true', 'text']);
  });
});

describe('the reply composer', () => {
  // Types into a React text field as the browser does: the value, then an input event.
  const type = (field, text) => act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });

  it('draws a key typed in its text box alone, never what holds it', async () => {
    const { default: Composer } = await import('../../src/components/Composer.jsx');
    const { createReplyDraft } = await import('../../src/lib/replyDraft.js');
    const draft = createReplyDraft();
    const target = { uid: 7, folder: 'INBOX', subject: 'Plans', timestamp: 1, sender: 'Ann', sender_email: 'ann@x.example' };
    const mb = { selectedSender: { sender: 'Ann', sender_email: 'ann@x.example', emails: [target] }, activeAccount: { name: 'work', email: 'me@x.example' } };
    const reply = { draft, initialReplyTo: 'ann@x.example', initialReplyCc: '', replyAllDefault: false, activeReplyMode: 'reply',
      sendingReply: false, handleCloseReply: vi.fn(), handleSendReply: vi.fn(), handleComposerModeChange: vi.fn(), handleDiscardReply: vi.fn() };
    let drawn = 0;
    function Window() {
      drawn += 1;
      return <Composer mb={mb} reply={reply} target={target} timeline={[target]} />;
    }
    show(<Window />);
    const text = document.querySelector('[data-testid=reply-text]');
    const send = () => [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Send'));
    expect(send().disabled).toBe(true);
    const before = drawn;
    type(text, 'T');
    type(text, 'Th');
    type(text, 'Thanks');
    expect([text.value, draft.get().text, send().disabled, drawn - before]).toEqual(['Thanks', 'Thanks', false, 0]);
    // Ctrl+Enter asks to send what was typed.
    act(() => text.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true })));
    expect(document.querySelector('.draft-panel pre')?.textContent).toBe('Thanks');
  });
});
