// Billing details the invoices carry (the organisation's name, billing
// e-mail, address and tax identifiers) and the monthly statements.
import { api, apiPath, withQuery } from '../gateway/api';
import { isValidEmail } from '../settings/rules';

export interface TaxId {
  id: string;
  type?: string;
  value?: string;
}

export interface BillingInfo {
  name?: string | null;
  email?: string | null;
  line1?: string | null;
  line2?: string | null;
  district?: string | null;
  province?: string | null;
  postalCode?: string | null;
  country?: string | null;
  taxIds?: TaxId[];
}

export interface Statement {
  id: string;
  periodStart?: string | null;
  periodEnd?: string | null;
  status?: string;
  seatsCents?: number | null;
  usage?: Array<{ model: string; amountCents: number }>;
  appliedFromWalletCents?: number | null;
  amountDueCents?: number | null;
  pdfUrl?: string | null;
  invoiceUrl?: string | null;
}

export const detailKeys = {
  info: (org: string) => ['orgs', org, 'billing-info'],
  statements: (org: string) => ['orgs', org, 'statements'],
};

export const TAX_ID_TYPES = [
  { value: 'eu_vat', label: 'EU VAT' },
  { value: 'us_ein', label: 'US EIN' },
  { value: 'tr_tin', label: 'Turkey TIN' },
  { value: 'other', label: 'Other' },
] as const;
export type TaxIdType = (typeof TAX_ID_TYPES)[number]['value'];

export const taxIdLabel = (type: unknown): string => TAX_ID_TYPES.find((t) => t.value === type)?.label ?? 'Other';

// The shapes the tax authorities give their numbers: a VAT number is its
// country's two letters and 2-13 letters or digits; an EIN nine digits
// (written 12-3456789 or not); a Turkish number ten digits for a company
// (VKN) or eleven for a person (TCKN).
const TAX_SHAPES: Record<TaxIdType, RegExp> = {
  eu_vat: /^[A-Z]{2}[0-9A-Z]{2,13}$/,
  us_ein: /^\d{2}-?\d{7}$/,
  tr_tin: /^\d{10,11}$/,
  other: /^\S(?:.{0,62}\S)?$/,
};

/** A tax identifier as typed: spaces and dots of grouping dropped (kept for "Other"), upper-cased. */
export function normaliseTaxId(type: TaxIdType, text: string): string {
  const s = text.trim();
  return type === 'other' ? s : s.replace(/[\s.]/g, '').toUpperCase();
}

export function checkTaxId(type: TaxIdType, text: string): { ok: true; value: string } | { ok: false; message: string } {
  const value = normaliseTaxId(type, text);
  if (value === '') return { ok: false, message: 'Enter the tax ID.' };
  if (!TAX_SHAPES[type].test(value)) return { ok: false, message: `Enter a valid ${taxIdLabel(type)}.` };
  return { ok: true, value };
}

export type DetailsForm = Required<Omit<BillingInfo, 'taxIds'>> & Record<keyof Omit<BillingInfo, 'taxIds'>, string>;

export const DETAIL_FIELDS: Array<{ key: keyof DetailsForm; label: string; autoComplete?: string }> = [
  { key: 'name', label: 'Organization name', autoComplete: 'organization' },
  { key: 'email', label: 'Billing email', autoComplete: 'email' },
  { key: 'line1', label: 'Address line 1', autoComplete: 'address-line1' },
  { key: 'line2', label: 'Address line 2', autoComplete: 'address-line2' },
  { key: 'district', label: 'District', autoComplete: 'address-level3' },
  { key: 'province', label: 'Province', autoComplete: 'address-level1' },
  { key: 'postalCode', label: 'Postal code', autoComplete: 'postal-code' },
  { key: 'country', label: 'Country', autoComplete: 'country' },
];

export function detailsForm(info: BillingInfo | undefined): DetailsForm {
  const out = {} as DetailsForm;
  for (const f of DETAIL_FIELDS) out[f.key] = typeof info?.[f.key] === 'string' ? (info[f.key] as string) : '';
  return out;
}

/** Field errors of the details form; the country is its two-letter code. */
export function detailsErrors(form: DetailsForm): Partial<Record<keyof DetailsForm, string>> {
  const out: Partial<Record<keyof DetailsForm, string>> = {};
  if (form.name.trim() === '') out.name = 'Enter the name invoices are made out to.';
  if (!isValidEmail(form.email)) out.email = 'Enter a valid email address.';
  if (form.country.trim() !== '' && !/^[A-Za-z]{2}$/.test(form.country.trim())) out.country = 'Use the two-letter country code, like TR or US.';
  return out;
}

/** The body of a details save: trimmed texts, empty ones as null, the country upper-cased. */
export function detailsBody(form: DetailsForm): Record<keyof DetailsForm, string | null> {
  const out = {} as Record<keyof DetailsForm, string | null>;
  for (const f of DETAIL_FIELDS) {
    const v = form[f.key].trim();
    out[f.key] = v === '' ? null : f.key === 'country' ? v.toUpperCase() : v;
  }
  return out;
}

const STATEMENT_STATUS: Record<string, string> = { draft: 'Draft', open: 'Open', paid: 'Paid', uncollectible: 'Uncollectible', void: 'Void' };
export const statementStatus = (status: unknown): string =>
  typeof status === 'string' && Object.hasOwn(STATEMENT_STATUS, status.toLowerCase()) ? STATEMENT_STATUS[status.toLowerCase()] : 'Open';

export const readBillingInfo = (org: string) => api.api.get<BillingInfo>(apiPath('orgs', org, 'billing', 'info'));
export const saveBillingDetails = (org: string, body: Record<string, string | null>) => api.api.put<BillingInfo>(apiPath('orgs', org, 'billing', 'details'), body);
export const addTaxId = (org: string, type: TaxIdType, value: string) => api.api.post<{ taxId?: TaxId }>(apiPath('orgs', org, 'billing', 'tax-id'), { type, value });
export const removeTaxId = (org: string, id: string) => api.api.delete(apiPath('orgs', org, 'billing', 'tax-id', id));
export const readStatements = async (org: string) => (await api.api.getList<Statement>(withQuery(apiPath('orgs', org, 'billing', 'statements'), { limit: 12 }))).items;
export const generateStatement = (org: string) => api.api.post<{ statement?: Statement }>(apiPath('orgs', org, 'billing', 'statement'), {});
