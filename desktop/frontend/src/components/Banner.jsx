import { useState } from 'react';
import { Check, Copy, X } from 'lucide-react';
import { QEL_INSTALL_URL } from '../lib/constants.js';

export function engineInstallCommand() {
  const text = `${navigator.platform || ''} ${navigator.userAgent || ''}`.toLowerCase();
  if (text.includes('win')) return `irm ${QEL_INSTALL_URL.replace(/\.sh$/, '.ps1')} | iex`;
  return `curl -fsSL ${QEL_INSTALL_URL} | sh`;
}

// Which banner shows: the engine is missing or outdated, no real account yet, or a new release.
export function bannerKind({ cli, update, hasReal, dismissed }) {
  if (!cli || dismissed) return null;
  if (!cli.installed) return 'setup';
  if (cli.outdated) return 'outdated';
  if (!hasReal) return 'ready';
  return update?.update_available ? 'release' : null;
}

// `floating` lays the banner over the top of the window instead of giving it a row of its own.
export default function Banner({ kind, floating, cli, update, onDismiss, onRecheck, rechecking, onConnect, onUpdate, updating, showToast }) {
  const [copied, setCopied] = useState(false);
  if (!kind) return null;
  const place = floating ? ' banner-floating' : '';
  const copy = () => {
    navigator.clipboard?.writeText(engineInstallCommand()).catch(() => {});
    showToast('Install command copied to clipboard!', 'success');
    setCopied(true);
    setTimeout(() => setCopied(false), 2500);
  };
  const close = <button className="icon-btn" title="Dismiss banner" aria-label="Dismiss banner" onClick={onDismiss}><X size={14} /></button>;
  if (kind === 'setup' || kind === 'outdated') {
    return (
      <div className={`banner banner-warn${place}`} data-testid="banner">
        <span className="badge">{cli.installed ? 'Update Required' : 'Setup Required'}</span>
        <span>{cli.installed
          ? `qel engine update required — Installed version (${cli.version}) is older than v${cli.min_version}. Update to enable high-speed sync and newsletter detection.`
          : 'qel CLI engine not found — Nuvra needs the backend engine to connect to your real IMAP accounts.'}</span>
        <code className="cmd" role="button" title="Click to copy update/install command to clipboard" onClick={copy}>{engineInstallCommand()}</code>
        <button className="icon-btn" title="Copy command" onClick={copy}>{copied ? <Check size={14} /> : <Copy size={14} />}</button>
        <button className="btn btn-sm" title="Re-check if qel is updated in your terminal PATH" disabled={rechecking} onClick={onRecheck}>{rechecking ? 'Checking...' : 'Check Again'}</button>
        {close}
      </div>
    );
  }
  if (kind === 'ready') {
    return (
      <div className={`banner banner-info${place}`} data-testid="banner">
        <span className="badge">Engine Ready</span>
        <span>No mailbox connected yet — Connect your Gmail, Fastmail, iCloud, Outlook, or IMAP account to start reading your real emails.</span>
        <button className="btn btn-primary btn-sm" title="Open email account setup wizard" onClick={onConnect}>Connect Email Account</button>
        {close}
      </div>
    );
  }
  return (
    <div className={`banner banner-info${place}`} data-testid="banner">
      <span className="badge">New Release</span>
      <span>Nuvra Desktop v{update.latest_version} is available (you have v{update.current_version}).</span>
      <button className="btn btn-primary btn-sm" title="Download and install the latest version of Nuvra Desktop automatically" disabled={updating} onClick={onUpdate}>{updating ? 'Updating...' : 'Update Now'}</button>
      {close}
    </div>
  );
}
