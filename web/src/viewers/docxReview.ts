// Tracked changes of a Word document: listed from its parts and accepted or
// rejected in place over the package, yielding the document's new bytes.
import JSZip from 'jszip';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

/** The parts that carry tracked changes in the body of the document. */
const PARTS = /^word\/(document|header\d*|footer\d*|footnotes|endnotes)\.xml$/;

export type ChangeKind = 'insertion' | 'deletion';

export interface TrackedChange {
  /** The revision's w:id, unique within the document as Word writes it. */
  id: string;
  kind: ChangeKind;
  author: string;
  date: string | null;
  text: string;
  part: string;
}

export type Decision = 'accept' | 'reject';

const INSERTS = new Set(['ins', 'moveTo']);
const DELETES = new Set(['del', 'moveFrom']);

function changesIn(doc: Document): Element[] {
  const out: Element[] = [];
  const walk = (el: Element) => {
    for (const child of Array.from(el.children)) {
      if (child.namespaceURI === W && (INSERTS.has(child.localName) || DELETES.has(child.localName))) {
        // A run-level change holds runs; a change mark inside run or paragraph properties is left alone.
        const parent = child.parentElement;
        if (parent && parent.namespaceURI === W && (parent.localName === 'rPr' || parent.localName === 'pPr')) continue;
        out.push(child);
      }
      walk(child);
    }
  };
  if (doc.documentElement) walk(doc.documentElement);
  return out;
}

function textOf(el: Element): string {
  let text = '';
  const walk = (n: Element) => {
    for (const c of Array.from(n.children)) {
      if (c.namespaceURI !== W) continue;
      if (c.localName === 't' || c.localName === 'delText') text += c.textContent ?? '';
      else if (c.localName === 'tab') text += '\t';
      else if (c.localName === 'br' || c.localName === 'cr') text += '\n';
      else walk(c);
    }
  };
  walk(el);
  return text;
}

/** A w: attribute (read by prefix too, for DOM implementations that file prefixed attributes without their namespace). */
function attr(el: Element, name: string): string | null {
  const v = el.getAttributeNS(W, name);
  if (v !== null) return v;
  return el.prefix ? el.getAttribute(`${el.prefix}:${name}`) : null;
}

const parse = (xml: string) => new DOMParser().parseFromString(xml, 'application/xml');

function parsed(xml: string, part: string): Document {
  const doc = parse(xml);
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error(`${part} is not well-formed XML`);
  return doc;
}

async function openPackage(bytes: ArrayBuffer): Promise<{ zip: JSZip; parts: string[] }> {
  const zip = await JSZip.loadAsync(bytes);
  const parts = Object.keys(zip.files).filter((p) => PARTS.test(p)).sort((a, b) => (a === 'word/document.xml' ? -1 : b === 'word/document.xml' ? 1 : a.localeCompare(b)));
  if (!parts.includes('word/document.xml')) throw new Error('the package has no word/document.xml');
  return { zip, parts };
}

/** Every tracked insertion and deletion, in document order (the body first). */
export async function listChanges(bytes: ArrayBuffer): Promise<TrackedChange[]> {
  const { zip, parts } = await openPackage(bytes);
  const out: TrackedChange[] = [];
  for (const part of parts) {
    const doc = parsed(await zip.file(part)!.async('string'), part);
    for (const el of changesIn(doc)) {
      out.push({
        id: attr(el, 'id') ?? '',
        kind: INSERTS.has(el.localName) ? 'insertion' : 'deletion',
        author: attr(el, 'author') || 'Unknown author',
        date: attr(el, 'date') || null,
        text: textOf(el),
        part,
      });
    }
  }
  return out;
}

/** The w: elements named `localName` inside `el`, in document order. */
function descendants(el: Element, localName: string): Element[] {
  const out: Element[] = [];
  const walk = (n: Element) => {
    for (const c of Array.from(n.children)) {
      if (c.namespaceURI === W && c.localName === localName) out.push(c);
      walk(c);
    }
  };
  walk(el);
  return out;
}

/** Deleted text becomes live text again when a deletion is rejected. */
function restoreDeletedText(el: Element): void {
  for (const t of descendants(el, 'delText')) {
    const live = t.ownerDocument.createElementNS(W, 'w:t');
    for (const a of Array.from(t.attributes)) live.setAttributeNode(a.cloneNode() as Attr);
    while (t.firstChild) live.appendChild(t.firstChild);
    t.replaceWith(live);
  }
  for (const t of descendants(el, 'delInstrText')) {
    const live = t.ownerDocument.createElementNS(W, 'w:instrText');
    while (t.firstChild) live.appendChild(t.firstChild);
    t.replaceWith(live);
  }
}

function unwrap(el: Element): void {
  el.replaceWith(...Array.from(el.childNodes));
}

/**
 * Applies one decision to the changes with the given ids and answers the
 * document's new bytes; ids not found fail, so a stale view never writes.
 */
export async function decideChanges(bytes: ArrayBuffer, ids: readonly string[], decision: Decision): Promise<Uint8Array> {
  const { zip, parts } = await openPackage(bytes);
  const wanted = new Set(ids);
  const found = new Set<string>();
  for (const part of parts) {
    const xml = await zip.file(part)!.async('string');
    const doc = parsed(xml, part);
    let touched = false;
    for (const el of changesIn(doc)) {
      const id = attr(el, 'id') ?? '';
      if (!wanted.has(id)) continue;
      found.add(id);
      touched = true;
      if (INSERTS.has(el.localName)) {
        if (decision === 'accept') unwrap(el);
        else el.remove();
      } else if (decision === 'accept') {
        el.remove();
      } else {
        // A rejected deletion's text turns live again.
        restoreDeletedText(el);
        unwrap(el);
      }
    }
    if (touched) {
      zip.file(part, new XMLSerializer().serializeToString(doc));
    }
  }
  const missing = ids.filter((id) => !found.has(id));
  if (missing.length > 0) throw new Error(`no tracked change with id ${missing.join(', ')}`);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

export const changesLabel = (total: number) => (total === 1 ? '1 change' : `${total} changes`);
