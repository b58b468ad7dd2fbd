import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { afterEach, describe, expect, it } from 'vitest';
import { ApiServerError } from '../../src/gateway/errors';
import { citedNumbers, decisionFailure, MALFORMED, pageNumber, readDecisionPage, type DecisionPage } from '../../src/viewers/legalDecision';
import { LegalDecisionView } from '../../src/viewers/LegalDecisionView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ANSWER = {
  source: 'yargitay', court: 'Yargıtay 9. Hukuk Dairesi', esasNo: '2021/1234', kararNo: '2022/567', basvuruNo: null, date: '2022-03-14',
  label: 'İşçilik alacağı', viewerUrl: 'https://karararama.example/ara', officialUrl: 'https://karararama.example/karar/1', text: 'Sayfa bir: davacı Şule Öztürk…',
};

describe('legal decision pages', () => {
  it('reads a decision page, blank numbers as none', () => {
    expect(readDecisionPage({ ...ANSWER, basvuruNo: '' })).toEqual({ ...ANSWER, basvuruNo: null });
  });
  it.each([
    ['not an object', 'text'],
    ['a list', [ANSWER]],
    ['no text', { ...ANSWER, text: undefined }],
    ['no court', { ...ANSWER, court: null }],
    ['a number that is a number', { ...ANSWER, esasNo: 2021 }],
  ])('refuses %s', (_, body) => {
    expect(() => readDecisionPage(body)).toThrow(MALFORMED);
  });
  it.each([[0, 1], [-3, 1], [2.7, 2], [Number.NaN, 1], [5, 5]])('asks page %d as sayfa %d', (n, page) => {
    expect(pageNumber(n)).toBe(page);
  });
  it('cites the numbers it has', () => {
    expect(citedNumbers(ANSWER)).toBe('E. 2021/1234, K. 2022/567');
    expect(citedNumbers({ esasNo: null, kararNo: null, basvuruNo: '2019/10' })).toBe('B. 2019/10');
  });
  it.each([
    [new ApiServerError(404, 'NOT_FOUND', 'no such decision'), 'not-found'],
    [new ApiServerError(503, 'UPSTREAM', 'down'), 'unavailable'],
    [new ApiServerError(500, 'INTERNAL', 'boom'), 'error'],
    [new Error(MALFORMED), 'error'],
  ])('tells %s apart as %s', (e, kind) => {
    expect(decisionFailure(e)).toBe(kind);
  });
});

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});
const settle = async () => { for (let i = 0; i < 5; i++) await act(async () => { await new Promise((r) => setTimeout(r, 0)); }); };
async function mount(load: (id: string, page: number) => Promise<DecisionPage>) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const client = new QueryClient();
  act(() => root!.render(<QueryClientProvider client={client}><LegalDecisionView id="dec_1" load={load} /></QueryClientProvider>));
  await settle();
  return host;
}
const button = (name: string) => [...host!.querySelectorAll('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name)!;
const state = () => host!.querySelector('[data-slot="legal-decision"]')!.getAttribute('data-state');

describe('legal decision view', () => {
  it('shows the court, numbers and date, and its text page by page', async () => {
    const asked: number[] = [];
    await mount(async (_, page) => (asked.push(page), readDecisionPage({ ...ANSWER, text: `page ${page}` })));
    expect(state()).toBe('ready');
    expect(host!.querySelector('h2')!.textContent).toBe('Yargıtay 9. Hukuk Dairesi');
    expect(host!.querySelector('[data-slot="legal-decision-numbers"]')!.textContent).toBe('Esas2021/1234Karar2022/567Date2022-03-14');
    expect(button('Previous page').disabled).toBe(true);
    expect(button('Official record')).toBeTruthy();
    expect(button('Official search')).toBeTruthy();
    act(() => button('Next page').click());
    await settle();
    expect(host!.querySelector('[data-slot="legal-decision-page"]')!.textContent).toBe('Sayfa 2');
    expect(host!.querySelector('[data-slot="legal-decision-text"]')!.textContent).toBe('page 2');
    expect(asked).toEqual([1, 2]);
  });
  it.each([
    [new ApiServerError(404, 'NOT_FOUND', 'gone'), 'not-found', 'This decision wasn’t found.', false],
    [new ApiServerError(503, 'UPSTREAM', 'down'), 'unavailable', 'Decisions can’t be read right now.', true],
    [new Error(MALFORMED), 'error', 'Couldn’t load this decision.', true],
  ])('a failure %s reads as %s, with a retry where one can help', async (error, kind, title, retries) => {
    let calls = 0;
    await mount(async () => {
      calls++;
      if (calls === 1) throw error;
      return readDecisionPage(ANSWER);
    });
    expect(state()).toBe(kind);
    expect(host!.textContent).toContain(title);
    expect(!!button('Try again')).toBe(retries);
    if (retries) {
      act(() => button('Try again').click());
      await settle();
      expect(state()).toBe('ready');
    }
  });
});
