// Texts of the mask review panel, kept apart so they are tested as a table.
export const KIND_NAMES: Record<string, string> = {
  person: 'Name', organization: 'Company', court: 'Court', tckn: 'T.C. identity number', vkn: 'Tax number', iban: 'IBAN', credit_card: 'Card number',
  phone: 'Phone number', email: 'Email address', case_number: 'Case number', address: 'Address', date_of_birth: 'Date of birth', plate: 'Vehicle plate',
  national_id: 'National ID number', tax_number: 'Tax number',
};

export const kindName = (kind: string) => KIND_NAMES[kind] ?? kind;

export function reviewSubtitle(unmaskedFiles: number): string {
  const middle = unmaskedFiles === 0 ? '' : unmaskedFiles === 1 ? ', together with the attached file' : `, together with the ${unmaskedFiles} attached files`;
  return `This is the exact text that will leave your machine${middle}. Real names are restored in the reply.`;
}

export function reviewSummary(replaced: number, toCheck: number): string {
  const parts = [replaced ? `${replaced} replaced` : null, toCheck ? `${toCheck} to check` : null].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'Nothing was detected in this text.';
}

export function sendLabel(maskedCount: number, unmaskedFiles: number): string {
  const masked = maskedCount > 0;
  if (unmaskedFiles === 0) return masked ? 'Send masked text' : 'Send';
  const files = unmaskedFiles === 1 ? '1 unmasked file' : `${unmaskedFiles} unmasked files`;
  return masked ? `Send masked text and ${files}` : `Send with ${files}`;
}

/** The outgoing text cut into plain runs and placeholders. */
export function splitPlaceholders(text: string): Array<{ text: string; placeholder: boolean }> {
  const out: Array<{ text: string; placeholder: boolean }> = [];
  const re = /\[[A-Z]{2,12}_\d{1,6}\]/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) out.push({ text: text.slice(last, m.index), placeholder: false });
    out.push({ text: m[0], placeholder: true });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), placeholder: false });
  return out;
}
