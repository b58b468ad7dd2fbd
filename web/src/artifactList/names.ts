// The file name of a saved export: the title's slug (letters without their
// marks, at most 64 characters) and ".json".
const SPECIAL: Record<string, string> = {
  æ: 'ae', ð: 'd', đ: 'd', ħ: 'h', ı: 'i', ĸ: 'k', ł: 'l', ŋ: 'n', œ: 'oe', ø: 'o', ß: 'ss', þ: 'th', ŧ: 't',
};

export function titleSlug(title: string): string {
  const plain = title.normalize('NFKD').replace(/\p{M}+/gu, '').toLowerCase().replace(/[æðđħıĸłŋœøßþŧ]/g, (c) => SPECIAL[c] ?? c);
  const slug = plain.replace(/[^a-z0-9]+/g, '-').replace(/^-+/, '').slice(0, 64).replace(/-+$/, '');
  return slug === '' ? 'artifact' : slug;
}

export const exportFileName = (title: string) => `${titleSlug(title)}.json`;
