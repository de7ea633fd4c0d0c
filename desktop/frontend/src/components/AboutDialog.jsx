import { useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { DESKTOP_INSTALL_COMMAND, PRIVACY_URL, QEL_INSTALL_URL, TERMS_URL, displayVersion } from '../lib/constants.js';
import { openExternalUrl } from '../ipc/client.js';
import { useDialog } from '../hooks/useDialog.js';

function eventTime(ts) {
  const m = /(\d{2}):(\d{2}):(\d{2})/.exec(String(ts ?? ''));
  if (m) return `${m[1]}:${m[2]}:${m[3]}`;
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? String(ts ?? '') : d.toTimeString().slice(0, 8);
}

export function diagnosticsText({ appVersion, cli, account, folder, event }) {
  const firstLine = String(cli?.version || '').split('\n')[0] || 'Unknown';
  const lines = [`Nuvra GUI: ${appVersion}`, `qel CLI: ${firstLine}`, `CLI Path: ${cli?.path || 'qel'}`,
    `Account: ${account?.email || 'None'}`, `Folder: ${folder}`];
  if (event) lines.push(`Last Command: ${event.command} (${event.duration_ms}ms, ${event.success ? 'success' : 'failed'}) at ${eventTime(event.timestamp)}`);
  return lines.join('\n');
}

export default function AboutDialog({ open, onClose, appVersion, cli, update, event, account, folder, onUpdate, updating }) {
  const [copiedCmd, setCopiedCmd] = useState(false);
  const [copiedInfo, setCopiedInfo] = useState(false);
  useDialog(open, onClose);
  if (!open) return null;
  const engineLine = String(cli?.version || '').split('\n')[0] || 'Unknown';
  const cmd = update?.update_command || DESKTOP_INSTALL_COMMAND;
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal about" role="dialog" aria-modal="true" aria-label="About Nuvra">
        <h3>About Nuvra</h3>
        <section><strong>Nuvra Desktop App</strong> {displayVersion(appVersion)}{' '}
          {update?.update_available ? <span className="pill">v{update.latest_version} Available</span> : <span className="pill pill-ok">✓ Up to date</span>}
          {update?.update_available && <div>Upgrade to v{update.latest_version}: <button className="btn btn-xs" disabled={updating} onClick={onUpdate}>{updating ? 'Updating...' : 'Update Now'}</button>
            <code className="cmd" role="button" title="Click to copy terminal update command" onClick={() => { navigator.clipboard?.writeText(cmd).catch(() => {}); setCopiedCmd(true); setTimeout(() => setCopiedCmd(false), 2000); }}>{cmd} {copiedCmd && <Check size={12} />}</code></div>}
        </section>
        <section><strong>qel Backend Engine</strong> <span className={cli?.outdated ? 'warn' : ''}>{engineLine}</span>
          {cli?.outdated && <><span className="badge">Update Required (v{cli.min_version}+)</span><div className="small">Update via: curl -fsSL {QEL_INSTALL_URL} | sh</div></>}
          <div className="small muted">Binary: {cli?.path || 'qel'}</div></section>
        <section><strong>Engine Activity &amp; Diagnostics</strong>
          {!event ? <div className="muted small">No background commands recorded yet.</div> : (
            <div className="small">
              <div>{event.success ? '✓ Succeeded' : '✗ Failed'} · {eventTime(event.timestamp)}</div>
              <code>$ {event.command}</code>
              <div>Duration: {(Number(event.duration_ms || 0) / 1000).toFixed(2)}s ({event.duration_ms} ms)</div>
            </div>
          )}</section>
        <div className="modal-foot">
          <button className="btn btn-xs" onClick={() => openExternalUrl(TERMS_URL).catch(() => {})}>Terms of Service</button>
          <button className="btn btn-xs" onClick={() => openExternalUrl(PRIVACY_URL).catch(() => {})}>Privacy Policy</button>
          <span className="spacer" />
          <button className="btn btn-sm" onClick={() => {
            navigator.clipboard?.writeText(diagnosticsText({ appVersion, cli, account, folder, event })).catch(() => {});
            setCopiedInfo(true);
            setTimeout(() => setCopiedInfo(false), 2000);
          }}><Copy size={12} /> {copiedInfo ? 'Copied Version Info' : 'Copy Version Info'}</button>
          <button className="btn btn-sm" onClick={onClose}>Close</button>
        </div>
      </div>
    </div>
  );
}
