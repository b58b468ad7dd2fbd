// Paying: the payment-provider seam and adding credits to the wallet.
// The privileged page loads no remote script, so card capture happens on
// the provider's hosted pages in the system browser; a fake card form
// stands in for the provider in loopback test builds.
import { api, apiPath } from '../gateway/api';
import { invoke } from '../ipc/core';
import { log } from '../lib/log';
import { toast } from '../lib/toast';

export interface PaymentProvider {
  kind: 'hosted' | 'fake';
  /** Whether the page can take a card itself (the fake form only). */
  inPageCard: boolean;
}

const devCloud = () => typeof (globalThis as { __WENDRAL_DEV_CLOUD__?: unknown }).__WENDRAL_DEV_CLOUD__ === 'string';

/** The provider for an organisation's billing configuration. */
export function paymentProvider(config: { publishableKey?: unknown } | null | undefined): PaymentProvider {
  const key = typeof config?.publishableKey === 'string' ? config.publishableKey : '';
  if (devCloud() && key.startsWith('pk_fake_')) return { kind: 'fake', inPageCard: true };
  return { kind: 'hosted', inPageCard: false };
}

/** A checkout or portal address the system browser may open. */
export function browserUrl(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol === 'https:') return url.href;
  // Loopback test builds' stand-in pages are served over plain http.
  if (url.protocol === 'http:' && devCloud() && (url.hostname === '127.0.0.1' || url.hostname === 'localhost')) return url.href;
  return null;
}

let scheme: Promise<string> | null = null;
/** The deep-link scheme the browser returns through, asked once. */
export function returnScheme(): Promise<string> {
  scheme ??= invoke<string>('deep_link_scheme').then((s) => (typeof s === 'string' && s.trim() !== '' ? s.trim() : 'wendral'), () => 'wendral');
  return scheme;
}
export function resetReturnSchemeForTests(): void {
  scheme = null;
}

export async function openInBrowser(url: string): Promise<void> {
  await invoke('open_external', { url });
}

/** Opens the organisation's billing portal (cards and invoices) in the system browser, saying how it went. */
export async function openBillingPortal(orgId: string): Promise<void> {
  try {
    const answer = await api.api.post<{ url?: unknown }>(apiPath('orgs', orgId, 'billing', 'portal'), {});
    const url = browserUrl(answer?.url);
    if (!url) throw new Error('portal url not a browser url');
    await openInBrowser(url);
    toast('info', 'Opening the billing portal in your browser…');
  } catch (e) {
    log.warn('billing: opening the portal failed', e);
    toast('error', 'Couldn’t open the billing portal. Please try again.');
  }
}

export type CreditOutcome =
  | { kind: 'charged'; message: string }
  | { kind: 'checkout'; message: string; url: string }
  | { kind: 'failed'; message: string };

export const CHARGED = 'Credits added — your balance updates in a moment.';
export const OPENING_CHECKOUT = 'Opening checkout…';
export const CHECKOUT_FAILED = "Couldn't start checkout. Please try again.";

async function hostedCheckout(orgId: string, micros: number, onboarding: boolean): Promise<CreditOutcome> {
  try {
    const path = onboarding ? apiPath('orgs', orgId, 'onboarding', 'pay') : apiPath('orgs', orgId, 'wallet', 'topup');
    const answer = await api.api.post<{ checkoutUrl?: unknown }>(path, { amountUsdMicros: micros, returnScheme: await returnScheme() });
    const url = browserUrl(answer?.checkoutUrl);
    if (!url) throw new Error('checkout url not a browser url');
    await openInBrowser(url);
    return { kind: 'checkout', message: OPENING_CHECKOUT, url };
  } catch (e) {
    log.warn('billing: hosted checkout failed', e);
    return { kind: 'failed', message: CHECKOUT_FAILED };
  }
}

/**
 * Adds credits: charges the card on file (retried once with the same request
 * id), falling back to hosted checkout in the browser with the same amount.
 */
export async function addCredits(o: { orgId: string; micros: number; chargeCard: boolean; onboarding?: boolean; requestId?: string }): Promise<CreditOutcome> {
  const onboarding = o.onboarding === true;
  if (!o.chargeCard) return hostedCheckout(o.orgId, o.micros, onboarding);
  const requestId = o.requestId ?? crypto.randomUUID();
  const path = onboarding ? apiPath('orgs', o.orgId, 'onboarding', 'charge') : apiPath('orgs', o.orgId, 'wallet', 'charge');
  const body = { amountUsdMicros: o.micros, returnScheme: await returnScheme(), requestId };
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const answer = await api.api.post<{ charged?: unknown; checkoutUrl?: unknown }>(path, body);
      if (answer?.charged === true) return { kind: 'charged', message: CHARGED };
      const url = browserUrl(answer?.checkoutUrl);
      if (url) {
        await openInBrowser(url);
        return { kind: 'checkout', message: OPENING_CHECKOUT, url };
      }
      throw new Error('the charge answered neither a charge nor a checkout');
    } catch (e) {
      log.warn(`billing: wallet charge failed (attempt ${attempt + 1})`, e);
    }
  }
  return hostedCheckout(o.orgId, o.micros, onboarding);
}

export const TOP_UP_CHOICES = [20, 50, 100] as const;
