import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testPage } from './page.js';
import { ToastProvider, WARNING_LIFETIME_MS, toastPlacement, useToast } from '../../src/components/Toast.jsx';
import { sendsPending, stoppedSendText, takeStoppedSends, whileSending } from '../../src/lib/sending.js';

const page = testPage();
const box = (left, top, right, bottom) => ({ left, top, right, bottom, width: right - left, height: bottom - top });

describe('toasts keep clear of the message cards\' actions', () => {
  const view = { width: 1280, height: 800 };
  it.each([
    ['no toast shown yet', [box(1150, 760, 1260, 790)], 0, { bottom: 16, width: 420 }],
    // The newest card's Reply, Star and Delete at the foot of the conversation: the toasts stand above them.
    ['actions under the stack', [box(1150, 720, 1260, 750)], 60, { bottom: 88, width: 420 }],
    ['actions well above the stack', [box(1150, 200, 1260, 230)], 60, { bottom: 16, width: 420 }],
    ['actions left of the stack', [box(300, 760, 420, 790)], 60, { bottom: 16, width: 420 }],
    ['actions scrolled out of the view', [box(1150, 820, 1260, 850)], 60, { bottom: 16, width: 420 }],
    // Lifted above the lower one, the stack then covers the next one up: above that too.
    ['two cards\' actions one over the other', [box(1150, 720, 1260, 750), box(1150, 640, 1260, 670)], 60,
      { bottom: 168, width: 420 }],
  ])('%s', (_, clear, height, placed) => {
    expect(toastPlacement(view, [], clear, height)).toEqual(placed);
  });
});

describe('toasts say each thing once and leave', () => {
  let api;
  function Grab() {
    api = useToast();
    return null;
  }
  const texts = () => [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.textContent);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('replaces a toast of the same kind, and the same text said again', () => {
    page.show(<ToastProvider><Grab /></ToastProvider>);
    act(() => {
      api.showToast('Synced INBOX (1 new)', 'success', undefined, { kind: 'sync' });
      api.showToast('Copied', 'info');
      api.showToast('Synced INBOX (2 new)', 'success', undefined, { kind: 'sync' });
      api.showToast('Copied', 'info');
      api.showToast('Copied', 'success');
    });
    expect(texts()).toEqual(['Synced INBOX (2 new)', 'Copied', 'Copied']);
    // The toast that took the place of another lives its own time from when it came.
    act(() => vi.advanceTimersByTime(4999));
    expect(texts()).toHaveLength(3);
  });

  it('lets a warning leave after a while, but not from under the pointer', () => {
    page.show(<ToastProvider><Grab /></ToastProvider>);
    act(() => {
      api.showToast('Sent, but no Sent copy', 'warning');
      api.showToast('Done', 'success');
    });
    act(() => vi.advanceTimersByTime(5000));
    expect(texts()).toEqual(['Sent, but no Sent copy']);
    const warning = document.querySelector('[data-testid=toast]');
    act(() => warning.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    act(() => vi.advanceTimersByTime(WARNING_LIFETIME_MS));
    expect(texts()).toEqual(['Sent, but no Sent copy']);
    act(() => warning.dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    act(() => vi.advanceTimersByTime(WARNING_LIFETIME_MS));
    expect(texts()).toEqual([]);
  });
});

describe('a send a close stopped', () => {
  beforeEach(() => localStorage.clear());

  it('is marked while it waits for its answer and said at the next start, once', async () => {
    let answer;
    const sending = whileSending({ kind: 'send', to: 'bob@example.test', subject: 'Plans' }, () => new Promise((r) => { answer = r; }));
    const failing = whileSending({ kind: 'reply', to: null }, () => Promise.reject(new Error('refused')));
    await expect(failing).rejects.toThrow('refused');
    expect(sendsPending()).toBe(1);
    // A close now: the page goes with the mark still there.
    const marks = Object.keys(localStorage).filter((k) => k.startsWith('nuvra_sending:'));
    expect(marks).toHaveLength(1);
    const kept = localStorage.getItem(marks[0]);
    answer('sent');
    await expect(sending).resolves.toBe('sent');
    expect(sendsPending()).toBe(0);
    expect(takeStoppedSends()).toEqual([]);

    localStorage.setItem(marks[0], kept);
    localStorage.setItem('nuvra_sending:1:9', 'not json');
    const stopped = takeStoppedSends();
    expect(stopped.map((s) => [s.kind, s.to, s.subject])).toEqual([['send', '', ''], ['send', 'bob@example.test', 'Plans']]);
    expect(stoppedSendText(stopped[1])).toMatch(/^Nuvra closed while your message to bob@example.test \("Plans"\) was being sent.*may not have been sent/);
    expect(takeStoppedSends()).toEqual([]);
  });
});
