// Artifacts agents built: a few seeded ones of each kind so the artifact
// page shows something on a fresh start, their records with content, and
// their bytes for downloads; the list with its filters, visibility, refresh
// schedules and shared state. Every /v2/artifacts route lives here.
import { readJson, sendError, sendJson } from '../lib.mjs';
import { makePdf } from '../documents/pdf.mjs';
import { makeDocx } from '../documents/docx.mjs';
import { makeXlsx } from '../documents/xlsx.mjs';
import { writeState } from './views.mjs';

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

// Three versions of the page: written, patched by the agent, rewritten.
const PIPELINE_V1 = PAGE.replace('in thousands of euros', 'in euros').replace('["Won", 95]', '["Won", 80]');
const PIPELINE_HISTORY = [
  { kind: 'rewrite', content: PIPELINE_V1 },
  { kind: 'patch', content: PIPELINE_V1.replace('in euros', 'in thousands of euros') },
  { kind: 'rewrite', content: PAGE },
];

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
    { type: 'chart', title: 'Revenue by region', data: 'regions', chart: { type: 'bar', x: 'region', y: ['revenue'], options: { plugins: { legend: { display: false } } } } },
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

// A live view as agents write them: typed, one tool read with written-out
// arguments, a shared document of votes and an intent.
export const TRACKER_VIEW = `interface Issue { id: string; title: string; state: string; points: number }

function App() {
  const issues = useQuery(tools.linear.issues.list.queryOptions({ state: "open", first: 5 }));
  const votes = state.shared("votes");
  intent.define("summarise", { prompt: "Summarise the open issues for the weekly review." });
  const rows: Issue[] = issues.data?.nodes ?? [];
  const points = rows.reduce((n, r) => n + r.points, 0);
  return (
    <Card>
      <CardHeader><CardTitle>Open issues</CardTitle><CardDescription>{rows.length} open · {points} points</CardDescription></CardHeader>
      <CardContent>
        <Table>
          <TableHeader><TableRow><TableHead>Issue</TableHead><TableHead>Points</TableHead><TableHead>Votes</TableHead></TableRow></TableHeader>
          <TableBody>
            {rows.map((r) => (
              <TableRow key={r.id}>
                <TableCell>{r.title}</TableCell>
                <TableCell>{r.points}</TableCell>
                <TableCell><Button size="sm" variant="outline" onClick={() => votes.set(r.id, (Number(votes.get(r.id)) || 0) + 1)}>+{Number(votes.get(r.id)) || 0}</Button></TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      </CardContent>
      <CardFooter><Button size="sm" onClick={() => intent.ask("summarise")}>Summarise</Button></CardFooter>
    </Card>
  );
}
`;

// What the view's one read answers, under the key the shell looks it up by.
export const TRACKER_RESULTS = [{
  key: 'linear::issues.list::{"first":5,"state":"open"}',
  ok: true,
  data: {
    totalCount: 3,
    nodes: [
      { id: 'LIN-12', title: 'Contract renewals slip into January', state: 'open', points: 5 },
      { id: 'LIN-15', title: 'Masking review for the Ankara office', state: 'open', points: 3 },
      { id: 'LIN-19', title: 'Quarterly report template', state: 'open', points: 2 },
    ],
  },
  pageInfo: { complete: true, returned: 3, total: 3, truncated: false, resumeSupported: false },
}];

const PANEL = {
  v: 2,
  root: 'root',
  reads: { issues: { integration: 'linear', path: ['issues', 'list'], args: { state: 'open', first: 5 } } },
  intents: { triage: { prompt: 'Triage the open issues and suggest owners.' } },
  elements: {
    root: { type: 'view:panel', props: { title: 'Open issues', subtitle: 'From Linear, for whoever opens this' }, children: ['count', 'list', 'ask'] },
    count: { type: 'view:stat', props: { label: 'Open', read: 'issues', pick: 'totalCount', unit: 'issues' } },
    list: { type: 'view:list', props: { read: 'issues', pick: 'nodes', primary: 'title', secondary: 'id', limit: 5, title: 'Latest' } },
    ask: { type: 'view:ask', props: { label: 'Triage these', intent: 'triage' } },
  },
};

export const seedArtifacts = () => [
  { id: 'art_pipeline', name: 'quarterly-pipeline.html', title: 'Quarterly pipeline', contentType: 'text/html', content: PAGE, version: 3, history: PIPELINE_HISTORY },
  { id: 'art_logo', name: 'logo.svg', title: 'Logo draft', contentType: 'image/svg+xml', content: LOGO },
  { id: 'art_notes', name: 'onboarding-notes.md', title: 'Onboarding notes', contentType: 'text/markdown', content: NOTES },
  { id: 'art_q4', name: 'q4-revenue-review.json', title: 'Q4 revenue review', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(REPORT, null, 2) },
  { id: 'art_brief', name: 'supply-agreement-brief.pdf', title: 'Supply agreement brief', contentType: 'application/pdf', bytes: BRIEF },
  { id: 'art_forecast', name: 'revenue-forecast.xlsx', title: 'Revenue forecast', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: FORECAST },
  { id: 'art_letter', name: 'engagement-letter.docx', title: 'Engagement letter', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: LETTER },
  { id: 'art_tracker', name: 'open-issues.jsx', title: 'Open issues', contentType: 'text/jsx', content: TRACKER_VIEW, originRef: 'view_tracker', results: TRACKER_RESULTS },
  { id: 'art_panel', name: 'open-issues-panel.json', title: 'Open issues panel', contentType: 'application/vnd.wendral.view-spec+json', content: JSON.stringify(PANEL, null, 2), results: TRACKER_RESULTS },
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

/**
 * A due-diligence report with a manual column people fill in and a review
 * that comes in two parts, each part an artifact of its own.
 */
export function reviewSeeds() {
  const files = ['att_dd1', 'att_dd2', 'att_dd3', 'att_dd4'];
  const fileNames = ['kira-sozlesmesi-izmir.pdf', 'hizmet-sozlesmesi.docx', 'eski-kira-2019.pdf', 'eski-kira-2020.pdf'];
  const columns = [
    { key: 'party', label: 'Counterparty', type: 'text', prompt: 'Who is the other party?' },
    { key: 'renews', label: 'Auto-renews', type: 'yes_no', prompt: 'Does it renew by itself?' },
    { key: 'notes', label: 'Legal notes', type: 'manual', prompt: 'What did legal say?' },
  ];
  const report = {
    v: 2, title: 'Due diligence', locale: 'tr-TR', data: {
      current: { files: files.slice(0, 2), fileNames: fileNames.slice(0, 2), rows: [{ _key: 'izmir', _files: [0] }, { _key: 'service', _files: [1] }],
        cells: { 'izmir.party': 'Şule Öztürk', 'izmir.renews': true, 'service.party': 'Acme Ltd', 'service.renews': false } },
      archive: { files, fileNames, chunks: [{ ref: 'due_archive_1', from: 'k2019', to: 'k2019' }, { ref: 'due_archive_2', from: 'k2020', to: 'k2020' }] },
    },
    blocks: [
      { type: 'review', title: 'Current contracts', data: 'current', state: 'current_review', language: 'tr', run: { at: '2026-12-01T09:00:00Z' }, columns },
      { type: 'review', title: 'Archive', data: 'archive', state: 'archive_review', language: 'tr', run: { at: '2026-12-01T09:00:00Z' }, columns },
    ],
  };
  const part = (key, file, party) => JSON.stringify({ v: 2, chunk: { rows: [{ _key: key, _files: [file] }], cells: { [`${key}.party`]: party, [`${key}.renews`]: false } } });
  return [
    { id: 'art_due', name: 'due-diligence.json', title: 'Due diligence', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(report, null, 2) },
    { id: 'art_due_a1', name: 'due-archive-1.json', title: 'Due diligence · archive 1', contentType: 'application/vnd.wendral.report+json', content: part('k2019', 2, 'Yılmaz İnşaat Ltd. Şti.'), originRef: 'due_archive_1', listed: false },
    { id: 'art_due_a2', name: 'due-archive-2.json', title: 'Due diligence · archive 2', contentType: 'application/vnd.wendral.report+json', content: part('k2020', 3, 'Ahmet Kaya'), originRef: 'due_archive_2', listed: false },
  ];
}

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
  for (const a of reviewSeeds()) putArtifact(state, a);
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
  // Versions: the seeded page has a history; every other artifact is its one version.
  const revisions = new Map();
  const revisionsOf = (a) => {
    if (!revisions.has(a.id)) {
      const by = { id: a.authorHumanId ?? 'm_ada', name: 'Ada' };
      const list = a.history
        ? a.history.map((h, i) => ({ version: i + 1, by, createdAt: at(1 + i), ...h }))
        : [{ version: 1, kind: 'upload', by, createdAt: a.createdAt ?? at(1), content: a.content ?? null }];
      revisions.set(a.id, list);
    }
    return revisions.get(a.id);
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
  // Found by origin ref (a chunk of a review, a view by its id), in a space when one is named.
  router.on('GET', '/v2/artifacts/resolve', (req, res, { query }) => {
    if (!member(req, res)) return;
    const ref = query.get('originRef') || '';
    const space = query.get('spaceId') || '';
    const a = [...state.artifacts.values()].find((x) => x.originRef === ref && (!space || x.container?.spaceId === space));
    if (!a) return sendError(res, 404, 'NOT_FOUND', 'nothing has this origin ref');
    sendJson(res, 200, { data: { id: a.id } });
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
  // A saved live view or panel answers its reads from what it was seeded with.
  router.on('POST', '/v2/artifacts/:id/query', async (req, res, { params }) => {
    if (!member(req, res) || !(await readJson(req, res))) return;
    const a = found(res, params.id);
    if (!a) return;
    if (!a.results) return sendError(res, 404, 'view_source_missing', 'this artifact reads nothing');
    sendJson(res, 200, { ok: true, results: a.results });
  });
  router.on('GET', '/v2/artifacts/:id/snapshot', (req, res, { params }) => {
    if (!member(req, res) || !found(res, params.id)) return;
    sendError(res, 404, 'NOT_FOUND', 'no snapshot');
  });
  // A write lands on the document's version; an older version is a conflict.
  router.on('POST', '/v2/artifacts/:id/state/:scope/:docKey', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body || !found(res, params.id)) return;
    if (!docs.has(params.id)) docs.set(params.id, []);
    writeState(res, docs.get(params.id), params, body, m);
  });
  router.on('POST', '/v2/artifacts/:id/share', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const a = found(res, params.id);
    if (!a) return;
    const space = state.spaces?.get(body.spaceId);
    if (!space) return sendError(res, 404, 'NOT_FOUND', 'no such space');
    a.container = { type: 'space', spaceId: space.id, spaceName: space.name };
    sendJson(res, 200, { data: { container: a.container } });
  });
  router.on('GET', '/v2/artifacts/:id/revisions', (req, res, { params }) => {
    if (!member(req, res)) return;
    const a = found(res, params.id);
    if (a) sendJson(res, 200, { data: { revisions: revisionsOf(a).map(({ content, ...r }) => r).reverse(), head: revisionsOf(a).length } });
  });
  router.on('GET', '/v2/artifacts/:id/revisions/:n/content', (req, res, { params }) => {
    if (!member(req, res)) return;
    const a = found(res, params.id);
    if (!a) return;
    const r = revisionsOf(a).find((x) => x.version === Number(params.n));
    if (!r) return sendError(res, 404, 'NOT_FOUND', 'no such version');
    if (r.content === null) return sendError(res, 410, 'restore_base_missing', 'this version is no longer stored');
    sendJson(res, 200, { data: { version: r.version, content: r.content } });
  });
  router.on('POST', '/v2/artifacts/:id/restore', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body) return;
    const a = found(res, params.id);
    if (!a) return;
    const list = revisionsOf(a);
    const head = list.length;
    if (body.expectedHeadVersion !== head) return sendJson(res, 409, { error: { code: 'head_moved', message: `the artifact is at v${head}`, details: { headVersion: head } } });
    const from = list.find((x) => x.version === body.version);
    if (!from) return sendError(res, 404, 'NOT_FOUND', 'no such version');
    if (from.content === null) return sendError(res, 410, 'restore_base_missing', 'this version is no longer stored');
    if (from.content === list[head - 1].content) return sendError(res, 409, 'restore_is_noop', `v${from.version} is already what is live`);
    list.push({ version: head + 1, kind: 'restore', restoredFrom: from.version, by: { id: m.id, name: m.displayName ?? 'Ada' }, createdAt: new Date().toISOString(), content: from.content });
    a.content = from.content;
    a.version = head + 1;
    sendJson(res, 200, { data: { version: head + 1 } });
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
