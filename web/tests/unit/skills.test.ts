import { describe, expect, it } from 'vitest';
import { ApiServerError } from '../../src/gateway/errors';
import { AGENT_HANDLE_RULE, checkHandle, slugFrom } from '../../src/lib/handles';
import { bundleProblem, publishErrorText, stageFiles, type BundleFile } from '../../src/agents/skills';
import { attachRecord } from '../../src/agents/data';
import { expiresSoon, getClaudeState } from '../../src/session/claude';
import { installFakeIpc } from './fakeIpc';

const files = (n: number): BundleFile[] => Array.from({ length: n }, (_, i) => ({ path: `notes/${i + 1}.md`, content: `# ${i + 1}` }));

describe('bundle staging', () => {
  it.each([
    ['a new text file is staged', files(1), [{ name: 'a.md', text: 'A' }], ['notes/1.md', 'a.md'], []],
    ['a file with a staged path replaces it', files(2), [{ name: '1.md', path: 'notes/1.md', text: 'new' }], ['notes/1.md', 'notes/2.md'], []],
    ['SKILL.md is never staged', [], [{ name: 'SKILL.md', text: '# x' }, { name: 'skill.md', path: 'docs/skill.md', text: 'y' }], [], ['SKILL.md is reserved for the instructions body.', 'SKILL.md is reserved for the instructions body.']],
    ['an unreadable file', [], [{ name: 'logo.png', text: null }], [], ["Couldn't read logo.png. Only text files are supported."]],
    ['one byte over 1 MB in UTF-8', [], [{ name: 'big.txt', text: 'ş'.repeat(500_000) + 'x' }], [], ['big.txt is over the 1 MB limit.']],
    ['exactly 1,000,000 bytes is fine', [], [{ name: 'edge.txt', text: 'x'.repeat(1_000_000) }], ['edge.txt'], []],
    ['a 21st file gives the 20-file text', files(20), [{ name: 'extra.md', text: 'x' }], files(20).map((f) => f.path), ['A skill can bundle up to 20 files. Remove some to publish.']],
    ['at 20 a replacement still goes in', files(20), [{ name: '20.md', path: 'notes\\20.md', text: 'again' }], files(20).map((f) => f.path), []],
  ])('%s', (_name, staged, dropped, paths, errors) => {
    const out = stageFiles(staged, dropped);
    expect(out.staged.map((f) => f.path)).toEqual(paths);
    expect(out.errors).toEqual(errors);
  });

  it('checks a bundle before it is sent: 21 files, or over 4 MB in total', () => {
    expect(bundleProblem(files(20))).toBeNull();
    expect(bundleProblem(files(21))).toBe('A skill can bundle up to 20 files. Remove some to publish.');
    const heavy = Array.from({ length: 5 }, (_, i) => ({ path: `${i}.txt`, content: 'x'.repeat(900_000) }));
    expect(bundleProblem(heavy)).toBe("A skill's files can total up to 4.0 MB. Remove some to publish.");
  });

  it.each([
    [new ApiServerError(422, 'SKILL_TOO_MANY_FILES', 'too many', { max: 20 }), 'A skill can bundle up to 20 files. Remove some to publish.'],
    [new ApiServerError(422, 'SKILL_TOO_MANY_FILES', 'too many'), 'A skill can bundle up to 20 files. Remove some to publish.'],
    [new ApiServerError(422, 'SKILL_FILES_TOO_LARGE', 'too big', { max: 4_194_304 }), "A skill's files can total up to 4.0 MB. Remove some to publish."],
    [new ApiServerError(422, 'SKILL_FILES_TOO_LARGE', 'too big', { max: 5_500_000 }), "A skill's files can total up to 5.2 MB. Remove some to publish."],
    [new ApiServerError(409, 'SKILL_ARCHIVED', ''), 'This skill is archived. Publishing is disabled.'],
    [new Error('offline'), 'Couldn’t publish. Please try again.'],
  ])('server refusal %#', (error, text) => expect(publishErrorText(error)).toBe(text));
});

describe('handles and slugs on the agent and skill screens', () => {
  it.each([
    ['ab', null],
    ['a', 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['a'.repeat(48), null],
    ['a'.repeat(49), 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['-ops', 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['ops-', 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['Ops', 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['ops_bot', 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.'],
    ['ops-bot-2', null],
  ])('%j', (handle, error) => expect(checkHandle(handle, AGENT_HANDLE_RULE)).toBe(error));

  it.each([
    ['Şule’s Report Writer', 'sules-report-writer'],
    ['  Ünïcode -- Naïve  ', 'unicode-naive'],
    ['x'.repeat(47) + ' y', 'x'.repeat(47)],
  ])('slug of %j', (name, slug) => expect(slugFrom(name)).toBe(slug));
});

describe('attaching a skill and the Claude connection', () => {
  it('attaching appends enabled at the next position with the latest version', () => {
    const attached = [attachRecord('sk_a', []), attachRecord('sk_b', [attachRecord('sk_a', [])])];
    expect(attached).toEqual([
      { skillId: 'sk_a', version: 'latest', enabled: true, position: 0 },
      { skillId: 'sk_b', version: 'latest', enabled: true, position: 1 },
    ]);
  });

  const day = 86_400_000;
  const now = Date.parse('2026-12-01T00:00:00Z');
  it.each([
    [29, true],
    [30, true],
    [31, false],
  ])('a connection expiring in %s days warns: %s', (days, warns) => {
    expect(expiresSoon({ connected: true, expiresAt: new Date(now + days * day).toISOString() }, now)).toBe(warns);
  });
});

describe('the Claude connection state', () => {
  it('keeps only whether it is connected and until when, whatever else the answer carries', async () => {
    const fake = installFakeIpc({
      gateway_request: () => ({ data: { connected: true, expiresAt: '2027-01-01T00:00:00Z', token: 'sk-ant-oat-secret', refreshToken: 'sk-ant-ort-secret' } }),
    });
    try {
      expect(await getClaudeState('agt_1')).toEqual({ connected: true, expiresAt: '2027-01-01T00:00:00Z' });
    } finally {
      fake.uninstall();
    }
  });
});
