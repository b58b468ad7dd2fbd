// Artifacts agents built: a few seeded ones of each kind so the artifact
// page shows something on a fresh start, their records with content, and
// their bytes for downloads; the list with its filters, visibility, refresh
// schedules and shared state. Every /v2/artifacts route lives here.
import { readJson, sendError, sendJson } from '../lib.mjs';
import { makePdf } from '../documents/pdf.mjs';
import { makeDocx } from '../documents/docx.mjs';
import { makeXlsx } from '../documents/xlsx.mjs';

const PAGE = `<!doctype html>
<html><head><title>Quarterly pipeline</title>
<style>
  body { font-family: var(--font-sans); padding: 24px; }
  h1 { margin: 0 0 8px; font-size: 22px; }
  .bars { display: flex; gap: 12px; align-items: flex-end; height: 160px; margin-top: 16px; }
  .bar { flex: 1; background: var(--accent); border-radius: 6px 6px 0 0; color: var(--accent-foreground); text-align: center; font-size: 12px; padding-top: 4px; }
  p { color: var(--muted); }
</style></head>
<body>
  <h1>Quarterly pipeline</h1>
  <p>Open opportunities by stage, in thousands of euros.</p>
  <div class="bars" id="bars"></div>
  <script>
    const stages = [["Lead", 420], ["Qualified", 310], ["Proposal", 180], ["Won", 95]];
    const max = Math.max(...stages.map((s) => s[1]));
    for (const [name, v] of stages) {
      const d = document.createElement("div");
      d.className = "bar";
      d.style.height = (v / max * 100) + "%";
      d.textContent = name + " " + v;
      document.getElementById("bars").appendChild(d);
    }
  </script>
</body></html>`;

const LOGO = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 120" width="400" height="240"><rect width="200" height="120" rx="16" fill="#2f5fd0"/><circle cx="60" cy="60" r="28" fill="#fff"/><text x="100" y="68" font-family="sans-serif" font-size="22" fill="#fff">Wendral</text></svg>';

const NOTES = `# Onboarding notes

Three things to settle **before** the kickoff:

1. Who signs off the statement of work
2. Which workspace the client's files go to
3. The weekly review slot

| Owner | Task | Due |
|---|---|---|
| Ada | Draft the plan | Mon |
| Şule | Check the contracts | Wed |
`;

const REPORT = {
  v: 1,
  title: 'Q4 revenue review',
  subtitle: 'Bookings and churn across the three regions',
  period: 'Oct – Dec 2026',
  currency: 'EUR',
  locale: 'en-GB',
  negatives: 'parens',
  data: {
    regions: {
      rows: [
        { region: 'North', revenue: 1284000, growth: 0.124, status: 'ahead' },
        { region: 'Central', revenue: 932500, growth: 0.031, status: 'on track' },
        { region: 'South', revenue: 611200, growth: -0.042, status: 'behind' },
      ],
    },
  },
  blocks: [
    { type: 'hero', label: 'Total revenue', value: 2827700, format: 'currency', decimals: 0, delta: 0.061, deltaFormat: 'signedPercent', deltaLabel: 'vs Q3', good: 'up' },
    {
      type: 'stats', columns: 3, items: [
        { label: 'New customers', value: 148, format: 'integer', delta: 12, good: 'up' },
        { label: 'Churned', value: 21, format: 'integer', delta: 4, good: 'down' },
        { label: 'Net retention', value: 1.07, format: 'percent', decimals: 0 },
      ],
    },
    {
      type: 'table', title: 'By region', data: 'regions', columns: [
        { key: 'region', label: 'Region' },
        { key: 'revenue', label: 'Revenue', format: 'currency', decimals: 0 },
        { key: 'growth', label: 'Growth', format: 'signedPercent', decimals: 1, good: 'up' },
        { key: 'status', label: 'Status', format: 'badge' },
      ],
    },
    { type: 'callout', tone: 'warning', title: 'South is behind plan', text: 'Two renewals slipped into January; the pipeline covers the gap by mid-February.' },
  ],
};

// The brief's rule and the forecast's totals row are in a colour the
// application never uses itself, so a screenshot tells whether the document
// was drawn.
export const SEED_MARK = 'FF8800';

const BRIEF = makePdf([
  [{ text: 'Supply agreement brief', size: 20 }, { band: SEED_MARK, height: 6 }, 'Parties: Acme Ltd and Northwind GmbH.', 'Term: two years from 1 January 2027.', 'Renewal: automatic, unless cancelled 90 days ahead.'],
  [{ text: 'Payment', size: 16 }, '', 'Invoices are due within 30 days.', 'Late payment carries interest of 8% a year.'],
  [{ text: 'Termination', size: 16 }, '', 'Either party may terminate for a material breach.', 'Notice must be given in writing.'],
], { title: 'Supply agreement brief' });

const FORECAST = makeXlsx([
  {
    name: 'Forecast', widths: [26, 14, 14, 14],
    rows: [
      [{ value: 'Account', bold: true }, { value: 'Q1', bold: true }, { value: 'Q2', bold: true }, { value: 'Q3', bold: true }],
      ['Acme Ltd', 42000, 45500, 47250],
      ['Northwind GmbH', 31000, 29800, 33400],
      ['Contoso Bank', 18500, 21000, 24800],
      [{ value: 'Total', bold: true, fill: SEED_MARK }, { value: 91500, fill: SEED_MARK }, { value: 96300, fill: SEED_MARK }, { value: 105450, fill: SEED_MARK }],
    ],
  },
  { name: 'Assumptions', widths: [40], rows: [['Renewals close in the quarter they fall due.'], ['No new accounts before Q3.']] },
]);

// Word's yellow highlight, drawn as pure yellow.
const LETTER = makeDocx([
  [{ text: 'Engagement letter', bold: true, highlight: 'yellow' }],
  ['The fee is ', { text: '100', del: true, author: 'Ada Lovelace' }, { text: '120', ins: true, author: 'Ada Lovelace' }, ' euros an hour.'],
  ['Work starts on 4 January 2027 and is billed monthly.'],
  ['Signed for the client by ', { text: 'Grace Hopper', ins: true, author: 'Grace Hopper' }, '.'],
]);

export const seedArtifacts = () => [
  { id: 'art_pipeline', name: 'quarterly-pipeline.html', title: 'Quarterly pipeline', contentType: 'text/html', content: PAGE },
  { id: 'art_logo', name: 'logo.svg', title: 'Logo draft', contentType: 'image/svg+xml', content: LOGO },
  { id: 'art_notes', name: 'onboarding-notes.md', title: 'Onboarding notes', contentType: 'text/markdown', content: NOTES },
  { id: 'art_q4', name: 'q4-revenue-review.json', title: 'Q4 revenue review', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(REPORT, null, 2) },
  { id: 'art_brief', name: 'supply-agreement-brief.pdf', title: 'Supply agreement brief', contentType: 'application/pdf', bytes: BRIEF },
  { id: 'art_forecast', name: 'revenue-forecast.xlsx', title: 'Revenue forecast', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: FORECAST },
  { id: 'art_letter', name: 'engagement-letter.docx', title: 'Engagement letter', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: LETTER },
  { id: 'art_script', name: 'cleanup.py', title: 'Cleanup script', contentType: 'text/plain', content: 'import pathlib\n\nfor p in pathlib.Path("reports").glob("*.tmp"):\n    p.unlink()\n    print("removed", p)\n' },
];

const SALES = `<!doctype html>
<html><head><meta charset="utf-8"><title>Sales dashboard</title></head>
<body style="font-family:sans-serif;margin:16px">
<h1 style="font-size:18px">Sales this week</h1>
<table><tr><th>Region</th><th>Bookings</th></tr><tr><td>North</td><td>$182k</td></tr><tr><td>South</td><td>$96k</td></tr></table>
</body></html>
`;

const ROADMAP = '# Roadmap\n\n- January: the document sets reach every space\n- February: live views refresh on a schedule\n';

/** The live view and the organisation's document the artifacts list shows beside the artifact page's seeds. */
const listSeeds = (at) => [
  { id: 'art_sales', name: 'sales-dashboard.html', title: '', contentType: 'text/html', content: SALES, version: 4, createdAt: at(5), originRef: 'view_sales',
    container: { type: 'conversation', conversationId: 'conv_1' } },
  { id: 'art_roadmap', name: 'roadmap.md', title: 'Roadmap', contentType: 'text/markdown', content: ROADMAP, createdAt: at(6), visibility: 'org',
    container: { type: 'org' }, authorHumanId: 'm_grace', grantedVia: 'org' },
];

/** The answer of GET /v2/artifacts/{id} for a stored artifact. */
export function artifactRecord(a, withContent) {
  return {
    file: { id: a.id, name: a.name, title: a.title, contentType: a.contentType, version: a.version ?? 1, createdAt: a.createdAt ?? null, visibility: a.visibility ?? 'private', originRef: a.originRef ?? null, producedByTaskId: a.producedByTaskId ?? null },
    container: a.container ?? { type: 'human' },
    // A binary file has no text content: it is downloaded.
    ...(withContent ? { content: a.bytes ? null : a.content } : {}),
    authorHumanId: a.authorHumanId ?? 'm_ada',
    grantedVia: a.grantedVia ?? 'owner',
  };
}

/**
 * Adds a stored file to the artifacts other routes answer for. Files that
 * only My Files shows pass `listed: false` and stay out of the list.
 */
export function putArtifact(state, a) {
  state.artifacts ??= new Map();
  state.artifacts.set(a.id, { version: 1, visibility: 'private', listed: true, ...a });
}


export function register(router, state) {
  seedArtifacts().forEach((a, i) => putArtifact(state, { createdAt: new Date(Date.UTC(2026, 11, 1 + i)).toISOString(), ...a }));
  const at = (d) => `2026-12-${String(d).padStart(2, '0')}T09:00:00Z`;
  for (const a of listSeeds(at)) putArtifact(state, a);
  const schedules = new Map();
  const docs = new Map([['art_sales', [
    { scope: 'shared', docKey: 'votes', version: 2, entries: { a: { v: 'yes', by: 'm_ada', at: at(7) }, b: { v: 'no', by: 'm_grace', at: at(8) } } },
    { scope: 'each', docKey: 'answers', version: 1, entries: { m_grace: { v: { score: 4 }, by: 'm_grace', at: at(8) } } },
  ]]]);
  const member = (req, res) => state.requireMember(req, res);
  const found = (res, id) => {
    const a = state.artifacts.get(id);
    if (!a) sendError(res, 404, 'NOT_FOUND', 'no such artifact');
    return a ?? null;
  };
  const stateSummary = (id) => {
    const list = docs.get(id) ?? [];
    if (list.length === 0) return null;
    const shared = list.filter((d) => d.scope === 'shared');
    const each = list.filter((d) => d.scope === 'each');
    const sharedEntries = shared.flatMap((d) => Object.values(d.entries));
    return {
      shared: { documents: shared.length, entries: sharedEntries.length, contributors: [...new Set(sharedEntries.map((e) => e.by))] },
      personal: { viewers: new Set(each.flatMap((d) => Object.keys(d.entries))).size },
    };
  };
  const record = (a, withContent) => ({
    ...artifactRecord(a, withContent),
    refreshSchedule: schedules.get(a.id) ?? null,
    state: stateSummary(a.id),
    permissions: { share: true, delete: (a.authorHumanId ?? 'm_ada') === 'm_ada' },
  });

  router.on('GET', '/v2/artifacts', (req, res, { query }) => {
    if (!member(req, res)) return;
    const q = (query.get('q') || '').toLowerCase();
    const scope = query.get('scope');
    const visibility = query.get('visibility');
    const rows = [...state.artifacts.values()].filter((a) => a.listed
      && (!q || a.name.toLowerCase().includes(q) || (a.title ?? '').toLowerCase().includes(q))
      && (!visibility || (a.visibility ?? 'private') === visibility)
      && (!scope || (scope === 'space' ? a.container?.type === 'space' : scope === 'private' ? (a.container?.type ?? 'human') !== 'space' && a.container?.type !== 'org' : true)));
    sendJson(res, 200, { data: { artifacts: rows.map((a) => artifactRecord(a, false)), hasMore: false, nextCursor: null } });
  });
  router.on('GET', '/v2/artifacts/:id', (req, res, { params, query }) => {
    if (!member(req, res)) return;
    const a = found(res, params.id);
    if (a) sendJson(res, 200, { data: record(a, query.get('content') === '1') });
  });
  router.on('GET', '/v2/artifacts/:id/content', (req, res, { params }) => {
    if (!member(req, res)) return;
    const a = found(res, params.id);
    if (!a) return;
    const body = a.bytes ?? Buffer.from(a.content ?? '', 'utf8');
    res.writeHead(200, { 'content-type': a.contentType, 'content-length': body.length });
    res.end(body);
  });
  // Unsharing takes an artifact back from the organisation and out of a space.
  router.on('POST', '/v2/artifacts/:id/unshare', async (req, res, { params }) => {
    if (!member(req, res)) return;
    if (!(await readJson(req, res))) return;
    const a = found(res, params.id);
    if (!a) return;
    a.visibility = 'private';
    if (a.container?.type === 'space') a.container = { type: 'human' };
    sendJson(res, 200, { data: { visibility: a.visibility } });
  });
  router.on('DELETE', '/v2/artifacts/:id', (req, res, { params }) => {
    const who = member(req, res);
    if (!who) return;
    const a = found(res, params.id);
    if (!a) return;
    if ((a.authorHumanId ?? 'm_ada') !== who.id) return sendError(res, 403, 'FORBIDDEN', 'only its author deletes an artifact');
    state.artifacts.delete(params.id);
    sendJson(res, 204);
  });
  router.on('PATCH', '/v2/artifacts/:id/visibility', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (body.visibility !== 'org' && body.visibility !== 'private') return sendError(res, 400, 'BAD_REQUEST', 'visibility is "org" or "private"');
    const a = found(res, params.id);
    if (!a) return;
    a.visibility = body.visibility;
    sendJson(res, 200, { data: { visibility: a.visibility } });
  });
  // A phrase without a time of day cannot be armed: the answer asks for one.
  router.on('PUT', '/v2/artifacts/:id/refresh-schedule', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body || !found(res, params.id)) return;
    const phrase = String(body.scheduleNl ?? '').trim();
    if (!/\d/.test(phrase)) return sendJson(res, 200, { data: { armed: false, clarifyingQuestion: 'At what time of day should it refresh?' } });
    schedules.set(params.id, { id: `rs_${params.id}`, scheduleText: phrase, scheduleNl: phrase, timezone: 'UTC', status: 'active', nextRunAt: new Date(Date.now() + 3_600_000).toISOString(), ownerHumanId: 'm_ada' });
    sendJson(res, 200, { data: { armed: true, clarifyingQuestion: null } });
  });
  router.on('PATCH', '/v2/artifacts/:id/refresh-schedule', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const s = schedules.get(params.id);
    if (!s) return sendError(res, 404, 'NOT_FOUND', 'no schedule');
    if (body.status === 'active' || body.status === 'paused') s.status = body.status;
    if (typeof body.timezone === 'string') s.timezone = body.timezone;
    sendJson(res, 200, { data: s });
  });
  router.on('DELETE', '/v2/artifacts/:id/refresh-schedule', (req, res, { params }) => {
    if (!member(req, res)) return;
    schedules.delete(params.id);
    res.writeHead(204).end();
  });
  router.on('POST', '/v2/artifacts/:id/refresh-schedule/run-now', (req, res, { params }) => {
    if (!member(req, res)) return;
    if (!schedules.has(params.id)) return sendError(res, 404, 'NOT_FOUND', 'no schedule');
    sendJson(res, 200, { data: { outcome: { outcome: 'ok', code: null } } });
  });
  router.on('GET', '/v2/artifacts/:id/state', (req, res, { params }) => {
    if (member(req, res) && found(res, params.id)) sendJson(res, 200, { data: { documents: docs.get(params.id) ?? [] } });
  });
  // Only the artifact's author resets what everyone sees.
  router.on('DELETE', '/v2/artifacts/:id/state/:scope/:docKey', (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const a = found(res, params.id);
    if (!a) return;
    if ((a.authorHumanId ?? 'm_ada') !== m.id) return sendError(res, 403, 'FORBIDDEN', 'only the author resets shared state');
    const doc = (docs.get(params.id) ?? []).find((d) => d.scope === params.scope && d.docKey === params.docKey);
    if (doc) doc.entries = {};
    res.writeHead(204).end();
  });
}
