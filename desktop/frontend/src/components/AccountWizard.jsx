import { useEffect, useRef, useState } from 'react';
import { Copy, Eye, EyeOff, X } from 'lucide-react';
import * as ipc from '../ipc/client.js';
import { PROVIDERS, accountServer, detectProvider, loginAdviceFor, portProblem, providerById, suggestAccountName } from '../lib/wizard.js';
import { KEYS, writeKey } from '../lib/storage.js';
import { errorText } from '../lib/format.js';
import { useDialog } from '../hooks/useDialog.js';
import { createFieldStore, useField } from '../lib/fieldStore.js';
import Field from './Field.jsx';
import CopyCommand, { passwordCommand } from './CopyCommand.jsx';

const DEVICE_LOGIN = 'https://microsoft.com/devicelogin';
const EMPTY = { email: '', name: '', password: '', imap_host: '', imap_port: '', smtp_host: '', smtp_port: '' };
// A port is kept as typed: one that is not a port number ("12a") is said so under its field at
// once, and refused when the account is added, never cut to its digits.
function PortWord({ fields, name, label }) {
  const problem = useField(fields, (v) => portProblem(v[name], label));
  return problem ? <p className="error-text small" role="alert" data-port-problem={name}>{problem}</p> : null;
}
const duplicateOf = (accounts, email) => (email.includes('@') ? accounts.find((a) => String(a.email).trim().toLowerCase() === email.trim().toLowerCase()) : undefined);

export default function AccountWizard({ open, accounts, onboarding, onClose, onAdded }) {
  // The typed fields live in a field store: a key typed draws its own field (and the name it
  // suggests), and the wizard only when what it shows from them changes (the provider, a duplicate).
  const [fields] = useState(() => createFieldStore(EMPTY));
  const [showPw, setShowPw] = useState(false);
  const [isDefault, setIsDefault] = useState(false);
  const [manual, setManual] = useState(null);
  const [advanced, setAdvanced] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [uri, setUri] = useState('');
  const [code, setCode] = useState('');
  const [copied, setCopied] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState(null);
  const emailRef = useRef(null);
  const names = accounts.map((a) => a.name);

  useEffect(() => {
    if (!open) return undefined;
    fields.set(EMPTY); setShowPw(false); setIsDefault(accounts.length === 0); setManual(null);
    setAdvanced(false);
    setWaiting(false); setUri(''); setCode(''); setError(null); setSubmitting(false);
    // The address field takes the focus unless the user already moved into another field.
    const t = setTimeout(() => {
      const field = emailRef.current;
      const active = document.activeElement;
      if (!field || (active?.matches?.('input, textarea, select') && field.closest('[role="dialog"]')?.contains(active))) return;
      field.focus();
    }, 50);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open || !waiting) return undefined;
    let done = false;
    const off = ipc.subscribeEvent('oauth2-account-result', (r) => {
      if (done) return;
      done = true;
      setWaiting(false);
      if (r?.success && r.account) { onAdded(r.account); onClose(); }
      else setError(r?.message || 'Microsoft OAuth2 authorization failed.');
    });
    return () => { done = true; off(); };
  }, [open, waiting, onAdded, onClose]);

  useDialog(open, () => { if (!submitting) onClose(); });
  const provider = useField(fields, (v) => (manual ? providerById(manual) : detectProvider(v.email)));
  const dup = useField(fields, (v) => duplicateOf(accounts, v.email));
  const hasAt = useField(fields, (v) => v.email.includes('@'));

  if (!open) return null;
  const dismiss = () => { writeKey(KEYS.onboardingDismissed, 'true'); onClose(); };

  // The name follows the address while it is empty or still the one suggested.
  const changeEmail = (text, v) => (v.name === '' || v.name === suggestAccountName(v.email, names)
    ? { email: text, name: suggestAccountName(text, names) } : { email: text });

  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    const { email, name, password, ...hosts } = fields.get();
    const addr = email.trim();
    if (!addr || !addr.includes('@')) return setError('Please enter a valid email address.');
    if (dup) return setError(`Account "${dup.name}" is already configured for ${dup.email}.`);
    const n = name.trim();
    if (!n) return setError('Please provide an account name identifier (e.g. work or personal).');
    if (names.some((x) => String(x).toLowerCase() === n.toLowerCase())) return setError(`An account named "${n}" already exists. Please choose a different name.`);
    const oauth = provider.authMode === 'oauth2';
    if (!oauth && !password.trim()) return setError(provider.authMode === 'app_password' ? 'App Password is required to connect.' : 'Account password is required.');
    // A port that is not a port number is said under its field already: the focus goes there.
    const badPort = ['imap_port', 'smtp_port'].find((k) => portProblem(hosts[k], k));
    if (badPort) {
      setAdvanced(true);
      const form = e.currentTarget;
      requestAnimationFrame(() => form.querySelector(`[data-port-field=${badPort}]`)?.focus());
      return undefined;
    }
    const input = { name: n, email: addr, oauth2: oauth, is_default: isDefault };
    if (!oauth) input.password = password.trim();
    if (hosts.imap_host.trim()) input.imap_host = hosts.imap_host.trim();
    if (hosts.imap_port !== '') input.imap_port = Number(hosts.imap_port);
    if (hosts.smtp_host.trim()) input.smtp_host = hosts.smtp_host.trim();
    if (hosts.smtp_port !== '') input.smtp_port = Number(hosts.smtp_port);
    const server = accountServer(hosts.imap_host, provider, addr);
    setSubmitting(true);
    try {
      const r = await ipc.addAccount(input);
      if (r?.status === 'pending_authorization') {
        setUri(r.verification_uri || DEVICE_LOGIN);
        setCode(r.user_code || '');
        setWaiting(true);
        if (r.verification_uri) ipc.openExternalUrl(r.verification_uri).catch(() => {});
      } else if (r?.success && r.account) {
        onAdded(r.account);
        onClose();
      } else setError(loginAdviceFor(r?.message || 'Failed to connect email account. Please verify credentials.', server));
    } catch (err) {
      setError(loginAdviceFor(errorText(err), server));
    } finally {
      setSubmitting(false);
    }
  };

  const openGuide = (url, fail) => ipc.openExternalUrl(url).catch((err) => { console.error(fail, err); window.open(url, '_blank', 'noopener,noreferrer'); });

  return (
    <div className="modal-backdrop">
      <div className="modal wizard" role="dialog" aria-modal="true" aria-label="Account wizard">
        <div className="modal-head">
          <div><h3>{onboarding ? 'Connect Your Mailbox' : 'Add Email Account'}</h3>
            <p className="muted small">{onboarding ? 'Connect Gmail, Fastmail, iCloud, Outlook, or custom IMAP without using the terminal.' : 'Add an additional email account to your local qel engine.'}</p></div>
          <span className="spacer" />
          <button className="icon-btn" aria-label="Close" disabled={submitting} onClick={dismiss}><X size={14} /></button>
        </div>
        {waiting ? (
          <div className="wizard-wait">
            <span className="pill">Waiting for Microsoft Approval</span>
            <p>Microsoft requires browser sign-in. Enter the code below at the authorization page:</p>
            <div className="user-code">{code}
              <button className="btn btn-xs" onClick={() => navigator.clipboard?.writeText(code).then(() => { setCopied(true); setTimeout(() => setCopied(false), 2000); }, (err) => console.error('Failed to copy code:', err))}>
                <Copy size={12} /> {copied ? 'Copied' : 'Copy Code'}</button></div>
            <button className="btn btn-primary" onClick={() => ipc.openExternalUrl(uri).catch((err) => { console.error('Failed to open verification URI:', err); window.open(uri, '_blank', 'noopener,noreferrer'); })}>Open Microsoft Sign-In Page</button>
            <p className="muted small">Once approved in your web browser, this window will automatically complete setup.</p>
          </div>
        ) : (
          <form onSubmit={submit}>
            {error && <div className="error-box" role="alert">{error}</div>}
            <fieldset disabled={submitting}>
              <label>Email Address {hasAt && <span className="badge">{provider.badgeLabel}</span>}
                <Field store={fields} name="email" ref={emailRef} placeholder="you@example.com" change={changeEmail} data-testid="wizard-email" /></label>
              {dup && (
                <div className="muted small" data-testid="wizard-duplicate">Already added as {dup.name} ({dup.email}). If its password
                  changed, give qel the new one: run this in a terminal, then type the password and press Enter.
                  <CopyCommand command={passwordCommand(dup.name)} testId="password-command" /></div>
              )}
              <div className="provider-pills">Provider: {PROVIDERS.map((p) => (
                <button type="button" key={p.id} className={`pill-btn${provider.id === p.id ? ' active' : ''}`} onClick={() => setManual(p.id)}>{p.badgeLabel}</button>))}</div>
              <div className="guidance"><strong>{provider.guidance.title}</strong><p className="small">{provider.guidance.description}</p>
                {provider.guidance.actionUrl && <button type="button" className="btn btn-xs" onClick={() => openGuide(provider.guidance.actionUrl, 'Failed to open provider guide:')}>{provider.guidance.actionLabel}</button>}</div>
              {provider.authMode !== 'oauth2' && (
                // The field is named by its label alone; the eye button beside it says what it does.
                <div className="field-block"><label htmlFor="wizard-password">{provider.authMode === 'app_password' ? 'App Password' : 'Account Password'}</label>
                  <span className="pw-row"><Field store={fields} name="password" id="wizard-password" type={showPw ? 'text' : 'password'} autoComplete="off"
                    placeholder={provider.authMode === 'app_password' ? '16-character App Password' : '••••••••••••'} data-testid="wizard-password" />
                    <button type="button" className="icon-btn" title={showPw ? 'Hide password' : 'Show password'} aria-label={showPw ? 'Hide password' : 'Show password'}
                      aria-pressed={showPw} aria-controls="wizard-password" onClick={() => setShowPw((s) => !s)}>{showPw ? <EyeOff size={14} /> : <Eye size={14} />}</button></span></div>
              )}
              <label>Account Name (Identifier)<Field store={fields} name="name" placeholder="e.g. personal, work" change={(text) => ({ name: text.toLowerCase().replace(/[^a-z0-9_-]/g, '') })} /></label>
              <label className="check"><input type="checkbox" checked={isDefault} disabled={accounts.length === 0} onChange={(e) => setIsDefault(e.target.checked)} /> Set as default account</label>
              <button type="button" className="btn btn-xs" onClick={() => setAdvanced((a) => !a)}>Advanced Server Settings</button>
              {advanced && <div className="advanced">
                <p className="muted small">Leave empty to use qel automatic discovery or provider defaults.</p>
                <label>IMAP Host<Field store={fields} name="imap_host" placeholder={provider.defaultImapHost || 'imap.example.com'} /></label>
                <label>IMAP Port<Field store={fields} name="imap_port" placeholder="993" inputMode="numeric" data-port-field="imap_port" /></label>
                <PortWord fields={fields} name="imap_port" label="IMAP" />
                <label>SMTP Host<Field store={fields} name="smtp_host" placeholder={provider.defaultSmtpHost || 'smtp.example.com'} /></label>
                <label>SMTP Port<Field store={fields} name="smtp_port" placeholder="587" inputMode="numeric" data-port-field="smtp_port" /></label>
                <PortWord fields={fields} name="smtp_port" label="SMTP" />
              </div>}
              <p className="muted small">Credentials are encrypted at rest with machine-bound AES-256-GCM by your local qel engine.</p>
            </fieldset>
            <div className="modal-foot"><span className="spacer" />
              <button type="button" className="btn btn-sm" disabled={submitting} onClick={dismiss}>{onboarding ? 'Explore Demo First' : 'Cancel'}</button>
              <button type="submit" className="btn btn-primary btn-sm" disabled={submitting || waiting}>
                {submitting ? 'Connecting & Verifying...' : provider.authMode === 'oauth2' ? 'Sign In with Microsoft' : 'Connect Account'}</button></div>
          </form>
        )}
      </div>
    </div>
  );
}
