// Build constants shared by the whole page.
export const FRONTEND_VERSION = '0.3.5';
export const VERSION_REQUIREMENTS = { min_qel_version: '0.6.2' };
export const DEMO_ACCOUNT_NAME = 'demo';
export const DEMO_ACCOUNT_EMAIL = 'demo@qel.example';
export const DEMO_ONBOARDING_SENDER = 'setup@qel.example';
export const QEL_INSTALL_COMMAND = 'curl -fsSL https://qel.example/install.sh | sh';
export const QEL_INSTALL_URL = 'https://qel.example/install.sh';
export const DESKTOP_INSTALL_COMMAND = 'curl -fsSL https://nuvra.example/install.sh | sh';
export const DESKTOP_DOWNLOAD_URL = 'https://nuvra.example/download';
export const TERMS_URL = 'https://nuvra.example/terms';
export const PRIVACY_URL = 'https://nuvra.example/privacy';

export function displayVersion(v) {
  const text = String(v ?? '');
  return text.startsWith('v') ? text : `v${text}`;
}
