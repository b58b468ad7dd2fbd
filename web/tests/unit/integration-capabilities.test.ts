import { describe, expect, it } from 'vitest';
import { capabilityPage, capabilityRows, searchCapabilities, type CapabilityRow } from '../../src/integrations/capabilityBrowser';

const entry = {
  tools: [
    { name: 'list_issues', title: 'List issues', description: 'Issues of a repository.', annotations: { readOnlyHint: true } },
    { name: 'create_issue', annotations: { title: 'Create an issue', readOnlyHint: false } },
    { name: '  ', title: 'No name' },
    'not an object',
  ],
  resources: [{ uri: 'repo://a/README.md', name: 'README.md' }, { name: 'no address' }],
  prompts: [{ name: 'triage', description: 'Sort new issues.', annotations: { readOnlyHint: true } }],
};

describe('capabilities browser', () => {
  it('reads tools with their titles and read-only hint, resources by address, prompts by name', () => {
    expect(capabilityRows(entry, 'tools').map((r) => [r.title, r.identifier, r.readOnly])).toEqual([
      ['List issues', 'list_issues', true], ['Create an issue', 'create_issue', false],
    ]);
    expect(capabilityRows(entry, 'resources')).toEqual([{ key: 'repo://a/README.md', title: 'README.md', description: '', identifier: null, address: 'repo://a/README.md', readOnly: false, previewTool: null }]);
    // Only tools are read-only.
    expect(capabilityRows(entry, 'prompts').map((r) => [r.identifier, r.readOnly])).toEqual([['triage', false]]);
    expect(capabilityRows({ tools: 4 }, 'tools')).toEqual([]);
  });

  it.each([
    ['', ['List issues', 'Create an issue']],
    ['  ISSUE ', ['List issues', 'Create an issue']],
    ['create_', ['Create an issue']],
    ['repository', ['List issues']],
    ['zebra', []],
  ])('search %j finds %j', (query, titles) => {
    expect(searchCapabilities(capabilityRows(entry, 'tools'), query).map((r) => r.title)).toEqual(titles);
  });

  it('offers a preview for tools with a "ui://" view, and for app resources through the tool that shows them', () => {
    const apps = {
      tools: [
        { name: 'show_board', _meta: { ui: { resourceUri: 'ui://board/main' } } },
        { name: 'also_board', _meta: { ui: { resourceUri: 'ui://board/main' } } },
        { name: 'web_view', _meta: { ui: { resourceUri: 'https://example.com/view' } } },
        { name: 'plain' },
      ],
      resources: [
        { uri: 'ui://board/main', name: 'Board', mimeType: 'text/html; profile=mcp-app' },
        { uri: 'ui://orphan', name: 'Orphan', mimeType: 'text/html;profile=mcp-app' },
        { uri: 'ui://board/main#plain', name: 'Not an app', mimeType: 'text/html' },
      ],
    };
    expect(capabilityRows(apps, 'tools').map((r) => [r.identifier, r.previewTool])).toEqual([
      ['show_board', 'show_board'], ['also_board', 'also_board'], ['web_view', null], ['plain', null],
    ]);
    expect(capabilityRows(apps, 'resources').map((r) => [r.title, r.previewTool])).toEqual([['Board', 'show_board'], ['Orphan', null], ['Not an app', null]]);
  });

  const rows = (n: number): CapabilityRow[] => Array.from({ length: n }, (_, i) => ({ key: `t${i}`, title: `t${i}`, description: '', identifier: `t${i}`, address: null, readOnly: false, previewTool: null }));
  it.each([
    // total, page asked, page given, range, pages
    [25, 0, 0, '1–10 of 25', 3],
    [25, 2, 2, '21–25 of 25', 3],
    [25, 7, 2, '21–25 of 25', 3],
    [25, -1, 0, '1–10 of 25', 3],
    [10, 0, 0, '1–10 of 10', 1],
    [0, 0, 0, '', 1],
  ])('%s rows, page %s: page %s reads %j of %s pages', (total, asked, at, range, pages) => {
    const p = capabilityPage(rows(total), asked);
    expect([p.page, p.range, p.pages]).toEqual([at, range, pages]);
    expect(p.rows.length).toBe(total === 0 ? 0 : Math.min(10, total - at * 10));
  });
});
