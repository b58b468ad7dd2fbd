// Page crash reporting over the Sentry protocol. Every function is a no-op
// while reporting is off and swallows its own failures.
import { APP_VERSION, CRASH_REPORT_DSN } from '../config';
import { scrubEvent } from './scrub';

type SentryModule = typeof import('./sentryClient');

let sentry: SentryModule | null = null;
let started: Promise<void> | null = null;
let firstViolation: { directive: string; origin: string } | null = null;
let violationSent = false;

// The IPC scheme, the asset scheme and the framework's page scheme.
const OWN_SCHEMES = ['ipc', 'asset', 'wendral-app'];

/** Whether a blocked address belongs to the application's own origins. */
export function ownOrigin(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const scheme = url.protocol.replace(/:$/, '');
  const host = url.hostname;
  if (OWN_SCHEMES.includes(scheme) && host === 'localhost') return `${scheme}://${host}`;
  if ((scheme === 'http' || scheme === 'https') && OWN_SCHEMES.some((s) => host === `${s}.localhost`)) {
    return `${scheme}://${host}`;
  }
  return null;
}

function onViolation(event: SecurityPolicyViolationEvent): void {
  if (firstViolation) return;
  const origin = ownOrigin(event.blockedURI);
  if (!origin) return;
  firstViolation = { directive: event.effectiveDirective, origin };
  sendViolation();
}

function sendViolation(): void {
  if (!sentry || !firstViolation || violationSent) return;
  violationSent = true;
  const { directive, origin } = firstViolation;
  captureWarning('shell_csp_violation', { csp_directive: directive, csp_blocked_origin: origin });
}

/** Starts reporting once per page; a failure leaves reporting off. */
export function startCrashReporting(load: () => Promise<SentryModule> = () => import('./sentryClient')): Promise<void> {
  if (started) return started;
  document.addEventListener('securitypolicyviolation', onViolation);
  started = (async () => {
    try {
      const mod = await load();
      mod.init({
        dsn: CRASH_REPORT_DSN,
        environment: 'production',
        release: APP_VERSION,
        // No personal data: nothing about the user, the request or the
        // session is collected, and reports drop what could carry it.
        dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
        beforeSend: (event) => {
          delete event.user;
          delete event.request;
          delete event.server_name;
          delete event.breadcrumbs;
          return scrubEvent(event);
        },
        defaultIntegrations: false,
        integrations: [mod.globalHandlersIntegration(), mod.dedupeIntegration(), mod.functionToStringIntegration(), mod.linkedErrorsIntegration()],
        tracesSampleRate: 0,
        beforeBreadcrumb: (crumb) => (crumb.category === 'console' || crumb.category === 'ui.click' ? null : crumb),
      });
      sentry = mod;
      sendViolation();
    } catch (e) {
      sentry = null;
      console.warn('page crash reporting could not start', e);
    }
  })();
  return started;
}

export function crashReportingActive(): boolean {
  return sentry !== null;
}

export function captureWarning(message: string, tags: Record<string, string> = {}, extra: Record<string, unknown> = {}): void {
  if (!sentry) return;
  try {
    sentry.captureMessage(message, { level: 'warning', tags, extra });
  } catch {
    // reporting must never break the page
  }
}

export function reportViewError(error: unknown, componentStack?: string): void {
  if (!sentry) return;
  try {
    sentry.captureException(error, componentStack ? { extra: { componentStack } } : undefined);
  } catch {
    // ignored
  }
}
