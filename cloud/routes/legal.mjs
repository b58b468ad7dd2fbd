// Court decisions of the legal-research integration in the stand-in: a few
// decisions read a page ("sayfa") at a time, and the sources a legal answer
// cites (the chat's "/legal" turn sends them with its final frame).
// Tests steer it through `state.legal.unavailable` (every read answers 503).
import { sendError, sendJson } from '../lib.mjs';

const PAGE_CHARS = 600;

export const DECISIONS = {
  'yargitay-9hd-2021-1234': {
    source: 'yargitay', court: 'Yargıtay 9. Hukuk Dairesi', esasNo: '2021/1234', kararNo: '2022/567', basvuruNo: null, date: '2022-03-14',
    label: 'İşçilik alacağı — fazla mesai', viewerUrl: 'https://karararama.yargitay.gov.tr/', officialUrl: 'https://karararama.yargitay.gov.tr/karar/2022-567',
    text: [
      'Davacı vekili, müvekkilinin davalı işyerinde 2015-2020 yılları arasında çalıştığını, fazla mesai ücretlerinin ödenmediğini ileri sürmüştür.',
      'Davalı vekili, davacının fazla çalışma yapmadığını, bordroların imzalı olduğunu savunmuştur.',
      'Mahkemece, tanık beyanları ve giriş-çıkış kayıtları birlikte değerlendirilerek haftalık 9 saat fazla çalışma yapıldığı kabul edilmiştir.',
      'İmzalı bordrolarda fazla mesai tahakkuku bulunan aylar yönünden ispat yükü işçidedir; bu aylar hesaplamadan dışlanmalıdır.',
      'Hükmün bu gerekçeyle bozulmasına, oybirliğiyle karar verildi.',
    ].join('\n\n').repeat(3),
  },
  'aym-2019-10': {
    source: 'anayasa', court: 'Anayasa Mahkemesi', esasNo: null, kararNo: null, basvuruNo: '2019/10', date: '2021-06-02',
    label: 'Bireysel başvuru — adil yargılanma hakkı', viewerUrl: 'https://kararlarbilgibankasi.anayasa.gov.tr/', officialUrl: null,
    text: 'Başvurucu, makul sürede yargılanma hakkının ihlal edildiğini ileri sürmüştür. Mahkeme ihlal kararı vermiştir.',
  },
};

/** The sources of the stand-in's legal answer, as its final frame carries them. */
export const LEGAL_CITATIONS = [
  { kind: 'decision', id: 'yargitay-9hd-2021-1234', court: 'Yargıtay 9. Hukuk Dairesi', esasNo: '2021/1234', kararNo: '2022/567', page: 2 },
  { kind: 'statute', title: '4857 sayılı İş Kanunu m. 41', url: 'https://www.mevzuat.gov.tr/mevzuat?MevzuatNo=4857' },
  { kind: 'decision', id: 'aym-2019-10', label: 'AYM, B. No: 2019/10' },
  { kind: 'link', title: 'Fazla çalışma rehberi', url: 'https://www.csgb.gov.tr/' },
];

export const LEGAL_ANSWER = [
  'Fazla mesai alacağında imzalı bordroda tahakkuk bulunan aylar için ispat yükü işçidedir. ',
  'Yargıtay bu ayları hesaplamadan dışlar; diğer aylar tanık ve kayıtlarla ispatlanabilir.',
];

/** Page `n` (from 1) of a decision's text, or null past its end. */
export function decisionPage(d, n) {
  const from = (n - 1) * PAGE_CHARS;
  if (n > 1 && from >= d.text.length) return null;
  return d.text.slice(from, from + PAGE_CHARS);
}

export function register(router, state) {
  state.legal ??= { unavailable: false };
  router.on('GET', '/v2/legal/decisions/:id', (req, res, { params, query }) => {
    const token = (req.headers.authorization || '').replace(/^Bearer /, '');
    if (!token || !state.memberForSession?.(token)) return sendError(res, 401, 'UNAUTHORIZED', 'missing or unknown bearer token');
    if (state.legal.unavailable) return sendError(res, 503, 'LEGAL_UPSTREAM_UNAVAILABLE', 'the official records are not answering');
    const raw = query.get('sayfa') ?? '1';
    if (!/^[1-9]\d{0,5}$/.test(raw)) return sendError(res, 400, 'VALIDATION_ERROR', 'sayfa is a whole number of at least 1');
    const d = Object.hasOwn(DECISIONS, params.id) ? DECISIONS[params.id] : null;
    const text = d && decisionPage(d, Number(raw));
    if (!d || text === null) return sendError(res, 404, 'NOT_FOUND', 'no such decision page');
    const { text: _, ...fields } = d;
    sendJson(res, 200, { data: { ...fields, text } });
  });
}
