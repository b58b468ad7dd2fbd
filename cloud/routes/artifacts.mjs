// Artifacts agents built: a few seeded ones of each kind so the artifact
// page shows something on a fresh start, their records with content, and
// their bytes for downloads.
import { sendError, sendJson } from '../lib.mjs';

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

export const seedArtifacts = () => [
  { id: 'art_pipeline', name: 'quarterly-pipeline.html', title: 'Quarterly pipeline', contentType: 'text/html', content: PAGE },
  { id: 'art_logo', name: 'logo.svg', title: 'Logo draft', contentType: 'image/svg+xml', content: LOGO },
  { id: 'art_notes', name: 'onboarding-notes.md', title: 'Onboarding notes', contentType: 'text/markdown', content: NOTES },
  { id: 'art_q4', name: 'q4-revenue-review.json', title: 'Q4 revenue review', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(REPORT, null, 2) },
  { id: 'art_script', name: 'cleanup.py', title: 'Cleanup script', contentType: 'text/plain', content: 'import pathlib\n\nfor p in pathlib.Path("reports").glob("*.tmp"):\n    p.unlink()\n    print("removed", p)\n' },
];

/** The answer of GET /v2/artifacts/{id} for a stored artifact. */
export function artifactRecord(a, withContent) {
  return {
    file: { id: a.id, name: a.name, title: a.title, contentType: a.contentType, version: a.version ?? 1, createdAt: a.createdAt ?? null, visibility: a.visibility ?? 'private', originRef: a.originRef ?? null, producedByTaskId: null },
    container: a.container ?? { type: 'human' },
    ...(withContent ? { content: a.content } : {}),
    grantedVia: 'owner',
  };
}

export function register(router, state) {
  state.artifacts = new Map(seedArtifacts().map((a, i) => [a.id, { version: 1, createdAt: new Date(Date.UTC(2026, 11, 1 + i)).toISOString(), visibility: 'private', ...a }]));

  const record = (a, withContent) => artifactRecord(a, withContent);

  router.on('GET', '/v2/artifacts', (req, res) => {
    if (!state.requireMember(req, res)) return;
    sendJson(res, 200, { data: { artifacts: [...state.artifacts.values()].map((a) => record(a, false)), hasMore: false, nextCursor: null } });
  });
  router.on('GET', '/v2/artifacts/:id', (req, res, { params, query }) => {
    if (!state.requireMember(req, res)) return;
    const a = state.artifacts.get(params.id);
    if (!a) return sendError(res, 404, 'NOT_FOUND', 'no such artifact');
    sendJson(res, 200, { data: record(a, query.get('content') === '1') });
  });
  router.on('GET', '/v2/artifacts/:id/content', (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const a = state.artifacts.get(params.id);
    if (!a) return sendError(res, 404, 'NOT_FOUND', 'no such artifact');
    const body = Buffer.from(a.content, 'utf8');
    res.writeHead(200, { 'content-type': a.contentType, 'content-length': body.length });
    res.end(body);
  });
}
