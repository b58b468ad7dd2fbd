// Panels: the small declarative tree of a "view-spec" artifact, checked for
// its envelope, element types and structural limits.

export interface PanelElement {
  type: string;
  props: Record<string, unknown>;
  children?: string[];
}
export interface PanelRead {
  integration: string;
  path: string[] | string;
  args?: unknown;
  role?: string;
}
export interface Panel {
  v: 2;
  root: string;
  reads?: Record<string, PanelRead>;
  intents?: Record<string, { prompt: string }>;
  elements: Record<string, PanelElement>;
}

export type PanelCheck = { ok: true; panel: Panel } | { ok: false; message: string; tooBig?: boolean };

export const PANEL_ELEMENT_CAP = 64;
const WALK_CAP = 512;
const DEPTH_CAP = 8;
const IDENT = /^[a-z][a-z0-9_]*$/;
const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);
const PICK_SEGMENT = /^[A-Za-z0-9_.-]+$/;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

class Issue extends Error {
  constructor(readonly path: string, message: string) {
    super(message);
  }
}

function text(v: unknown, path: string, min: number, max: number, optional = false): void {
  if (v === undefined && optional) return;
  if (typeof v !== 'string' || v.length < min || v.length > max) throw new Issue(path, `expected text of ${min} to ${max} characters`);
}

function pick(v: unknown, path: string): void {
  if (typeof v !== 'string' || v.length === 0 || v.length > 200) throw new Issue(path, 'expected a dotted path of at most 200 characters');
  const segments = v.split('.');
  if (segments.length > 6 || segments.some((s) => !PICK_SEGMENT.test(s) || FORBIDDEN.has(s))) throw new Issue(path, 'expected a dotted path of at most 6 plain segments');
}

function depthOf(v: unknown, depth = 0): number {
  if (Array.isArray(v)) return Math.max(depth, ...v.map((x) => depthOf(x, depth + 1)));
  if (isObj(v)) return Math.max(depth, ...Object.values(v).map((x) => depthOf(x, depth + 1)));
  return depth;
}

function checkElement(id: string, el: unknown, spec: { reads: Set<string>; intents: Set<string> }): void {
  const path = `elements.${id}`;
  if (id.length < 1 || id.length > 64) throw new Issue(path, 'element ids are 1 to 64 characters');
  if (!isObj(el)) throw new Issue(path, 'expected an element object');
  const props = isObj(el.props) ? el.props : null;
  if (!props) throw new Issue(`${path}.props`, 'expected props');
  if (el.children !== undefined && (!Array.isArray(el.children) || el.children.length > 64 || !el.children.every((c) => typeof c === 'string'))) {
    throw new Issue(`${path}.children`, 'at most 64 element ids');
  }
  const read = (v: unknown, p: string) => {
    if (typeof v !== 'string' || !IDENT.test(v) || !spec.reads.has(v)) throw new Issue(p, 'names no declared read');
  };
  switch (el.type) {
    case 'view:panel':
      text(props.title, `${path}.props.title`, 1, 80, true);
      text(props.subtitle, `${path}.props.subtitle`, 1, 280, true);
      break;
    case 'view:stat':
      text(props.label, `${path}.props.label`, 1, 80);
      read(props.read, `${path}.props.read`);
      pick(props.pick, `${path}.props.pick`);
      break;
    case 'view:list':
      read(props.read, `${path}.props.read`);
      pick(props.pick, `${path}.props.pick`);
      pick(props.primary, `${path}.props.primary`);
      if (props.secondary !== undefined) pick(props.secondary, `${path}.props.secondary`);
      if (props.limit !== undefined && (typeof props.limit !== 'number' || !Number.isInteger(props.limit) || props.limit < 1 || props.limit > 10)) {
        throw new Issue(`${path}.props.limit`, 'expected 1 to 10');
      }
      text(props.title, `${path}.props.title`, 1, 80, true);
      break;
    case 'view:properties':
      read(props.read, `${path}.props.read`);
      pick(props.pick, `${path}.props.pick`);
      if (!Array.isArray(props.items) || props.items.length < 1 || props.items.length > 8) throw new Issue(`${path}.props.items`, 'expected 1 to 8 items');
      props.items.forEach((it, i) => {
        if (!isObj(it)) throw new Issue(`${path}.props.items.${i}`, 'expected an item');
        text(it.label, `${path}.props.items.${i}.label`, 1, 80);
        pick(it.field, `${path}.props.items.${i}.field`);
      });
      break;
    case 'view:text':
      text(props.text, `${path}.props.text`, 1, 1000);
      break;
    case 'view:ask':
      text(props.label, `${path}.props.label`, 1, 80);
      if (typeof props.intent !== 'string' || !spec.intents.has(props.intent)) throw new Issue(`${path}.props.intent`, 'names no declared intent');
      break;
    default:
      throw new Issue(`${path}.type`, 'is not a panel element type');
  }
}

export function checkPanel(source: string): PanelCheck {
  let json: unknown;
  try {
    json = JSON.parse(source);
  } catch {
    return { ok: false, message: 'The panel is not valid JSON.' };
  }
  if (!isObj(json) || json.v !== 2 || typeof json.root !== 'string' || !isObj(json.elements)) {
    return { ok: false, message: 'The panel does not match the view-spec envelope.' };
  }
  const elements = json.elements as Record<string, unknown>;
  const ids = Object.keys(elements);
  if (ids.length === 0) return { ok: false, message: 'Spec has no elements.' };
  if (ids.length > PANEL_ELEMENT_CAP) return { ok: false, message: `Spec has ${ids.length} elements — the cap is ${PANEL_ELEMENT_CAP}.`, tooBig: true };
  try {
    const reads = new Set<string>();
    if (json.reads !== undefined) {
      if (!isObj(json.reads) || Object.keys(json.reads).length > 4) throw new Issue('reads', 'at most 4 reads');
      for (const [name, r] of Object.entries(json.reads)) {
        if (!IDENT.test(name)) throw new Issue(`reads.${name}`, 'read names are lowercase identifiers');
        if (!isObj(r) || typeof r.integration !== 'string' || r.integration === '') throw new Issue(`reads.${name}.integration`, 'expected an integration');
        const segments = Array.isArray(r.path) ? r.path : typeof r.path === 'string' ? r.path.split('.') : null;
        if (!segments || segments.length < 1 || segments.length > 8) throw new Issue(`reads.${name}.path`, 'expected 1 to 8 segments');
        if (r.args !== undefined && (!isObj(r.args) || depthOf(r.args) > 6 || Object.keys(r.args).some((k) => k.length < 1 || k.length > 64))) {
          throw new Issue(`reads.${name}.args`, 'arguments are plain JSON of depth at most 6');
        }
        reads.add(name);
      }
    }
    const intents = new Set<string>();
    if (json.intents !== undefined) {
      if (!isObj(json.intents) || Object.keys(json.intents).length > 6) throw new Issue('intents', 'at most 6 intents');
      for (const [name, it] of Object.entries(json.intents)) {
        if (!IDENT.test(name)) throw new Issue(`intents.${name}`, 'intent names are lowercase identifiers');
        if (!isObj(it) || typeof it.prompt !== 'string' || it.prompt.trim() === '') throw new Issue(`intents.${name}.prompt`, 'expected a prompt');
        intents.add(name);
      }
    }
    for (const id of ids) checkElement(id, elements[id], { reads, intents });
    if (!Object.prototype.hasOwnProperty.call(elements, json.root)) throw new Issue('root', 'names no element');
    // Walk from the root: bounded visits and depth, no cycles, no missing children.
    let visits = 0;
    const onPath = new Set<string>();
    const walk = (id: string, depth: number) => {
      if (++visits > WALK_CAP) throw new Issue('elements', `the walk from the root visits more than ${WALK_CAP} elements`);
      if (depth > DEPTH_CAP) throw new Issue(`elements.${id}`, `elements nest at most ${DEPTH_CAP} levels`);
      if (onPath.has(id)) throw new Issue(`elements.${id}.children`, 'the elements form a cycle');
      onPath.add(id);
      for (const c of (elements[id] as PanelElement).children ?? []) {
        if (!Object.prototype.hasOwnProperty.call(elements, c)) throw new Issue(`elements.${id}.children`, `names the missing element ${c}`);
        walk(c, depth + 1);
      }
      onPath.delete(id);
    };
    walk(json.root, 1);
  } catch (e) {
    if (e instanceof Issue) return { ok: false, message: `${e.path}: ${e.message}`, tooBig: /visits more than|nest at most/.test(e.message) };
    return { ok: false, message: 'The panel does not match the view-spec envelope.' };
  }
  return { ok: true, panel: json as unknown as Panel };
}
