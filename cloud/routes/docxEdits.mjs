// Suggested edits of Word files in conversations: each edit is a tracked
// deletion and insertion pair in the file; the member's decisions are
// applied group by group and write a new version, and a file reviewed in the
// client's Word viewer comes back whole. Versions are files of the
// conversation, downloaded like any other.
import { makeDocx, readZipEntry } from '../documents/docx.mjs';
import { readBody, readJson, sendError, sendJson } from '../lib.mjs';

const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

class Refusal extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const plain = (run) => (typeof run === 'string' ? run : { text: run.text, ...(run.bold ? { bold: true } : {}) });

/**
 * The edits of the stand-in's documents. A document is written from
 * paragraphs of runs (the Word writer's form); a run that belongs to an edit
 * carries `edit` (its id) with `ins` or `del`.
 */
export class DocxEditStore {
  constructor() {
    this.docs = new Map(); // `${conversationId}/${fileId}` -> document
    this.files = new Map(); // `${conversationId}/${fileId}` -> {name, contentType, data}
  }

  /** Adds a document with its edits; `edits` gives each edit's group, and `notApplied` edits the agent could not place. */
  add(conversationId, fileId, name, paragraphs, { groups = {}, notApplied = [] } = {}) {
    const doc = { conversationId, fileId, name, paragraphs, version: 1, baseFileId: fileId, edits: [] };
    const byId = new Map();
    let revision = 0;
    for (const p of paragraphs) {
      if (typeof p === 'string') continue;
      for (const run of p) {
        if (typeof run === 'string' || !(run.ins || run.del)) continue;
        revision++; // the writer numbers tracked changes from 1 in document order
        if (!run.edit) continue;
        let e = byId.get(run.edit);
        if (!e) {
          e = { id: run.edit, group: groups[run.edit] ?? 'g1', removed: '', added: '', status: 'pending', reason: null, revisions: [] };
          byId.set(run.edit, e);
          doc.edits.push(e);
        }
        if (run.del) e.removed += run.text;
        else e.added += run.text;
        e.revisions.push(String(revision));
      }
    }
    for (const n of notApplied) doc.edits.push({ group: 'g1', removed: '', added: '', revisions: [], ...n, status: 'not_applied' });
    this.docs.set(`${conversationId}/${fileId}`, doc);
    this.files.set(`${conversationId}/${fileId}`, { name, contentType: DOCX, data: makeDocx(paragraphs) });
    return doc;
  }

  doc(conversationId, fileId) {
    const d = this.docs.get(`${conversationId}/${fileId}`);
    if (!d) throw new Refusal(404, 'NOT_FOUND', 'no such document');
    return d;
  }

  changes(conversationId, fileId) {
    const d = this.doc(conversationId, fileId);
    return {
      fileId: d.fileId, name: d.name, version: d.version, baseFileId: d.baseFileId,
      changes: d.edits.map((e) => ({
        id: e.id, revisionId: e.revisions[0] ?? null, group: e.group, removed: e.removed, added: e.added, status: e.status,
        ...(e.reason ? { reason: e.reason } : {}),
      })),
    };
  }

  #write(d, data) {
    d.version += 1;
    d.baseFileId = `${d.fileId}_v${d.version}`;
    this.files.set(`${d.conversationId}/${d.baseFileId}`, { name: d.name, contentType: DOCX, data });
    return { written: true, fileId: d.baseFileId, version: d.version };
  }

  #settle(d, decided) {
    // Accepting keeps the insertion as plain text and drops the deletion; rejecting the reverse.
    d.paragraphs = d.paragraphs.map((p) => (typeof p === 'string' ? p : p.flatMap((run) => {
      const decision = typeof run === 'string' ? undefined : decided.get(run.edit);
      if (!decision) return [run];
      const keep = decision === 'accept' ? run.ins : run.del;
      return keep ? [plain(run)] : [];
    })));
  }

  resolve(conversationId, fileId, body) {
    const d = this.doc(conversationId, fileId);
    if (body?.baseFileId !== d.baseFileId) throw new Refusal(409, 'stale_version', 'a newer version of the document exists');
    const decisions = Array.isArray(body?.decisions) ? body.decisions : [];
    const decided = new Map();
    for (const x of decisions) {
      const e = d.edits.find((y) => y.id === x?.changeId);
      if (!e || e.status !== 'pending') throw new Refusal(422, 'change_not_found', `no pending change ${x?.changeId}`);
      if (x.decision !== 'accept' && x.decision !== 'reject') throw new Refusal(422, 'unsupported_change', `cannot ${x.decision}`);
      decided.set(e.id, x.decision);
    }
    if (decided.size === 0) return { written: false, fileId: d.baseFileId, version: d.version };
    for (const [id, decision] of decided) d.edits.find((e) => e.id === id).status = decision === 'accept' ? 'accepted' : 'rejected';
    this.#settle(d, decided);
    return this.#write(d, makeDocx(d.paragraphs));
  }

  /** The document as the member left it in the Word viewer: edits whose tracked changes are gone count as reviewed. */
  reviewed(conversationId, fileId, baseFileId, bytes) {
    const d = this.doc(conversationId, fileId);
    if (baseFileId !== d.baseFileId) throw new Refusal(409, 'stale_version', 'a newer version of the document exists');
    const xml = readZipEntry(bytes, 'word/document.xml');
    if (!xml) throw new Refusal(422, 'invalid_document', 'the file is not a Word document');
    const body = xml.toString('utf8');
    const decided = new Map();
    for (const e of d.edits) {
      if (e.status !== 'pending' || e.revisions.length === 0) continue;
      if (e.revisions.some((r) => body.includes(`w:id="${r}"`))) continue;
      e.status = 'reviewed';
      decided.set(e.id, e.added && body.includes(e.added) ? 'accept' : 'reject');
    }
    this.#settle(d, decided);
    return this.#write(d, Buffer.from(bytes));
  }

  file(conversationId, fileId) {
    return this.files.get(`${conversationId}/${fileId}`) ?? null;
  }
}

/** Answers a store call as the cloud does: its value in the data envelope, a refusal as an error. */
export function answer(call) {
  try {
    return { status: 200, body: { data: call() } };
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    return { status: e.status, body: { error: { code: e.code, message: e.message } } };
  }
}

export function register(router, state) {
  state.docxEdits = new DocxEditStore();
  const send = (res, call) => {
    const a = answer(call);
    if (a.status === 200) sendJson(res, 200, a.body);
    else sendError(res, a.status, a.body.error.code, a.body.error.message);
  };

  router.on('GET', '/v2/conversations/:c/files/:f/download', (req, res, { params }) => {
    const member = state.requireMember(req, res);
    if (!member) return;
    // A file the member attached to the conversation is one of its files too.
    const a = state.attachments?.get(params.f);
    const f = state.docxEdits.file(params.c, params.f)
      ?? (a && a.conversationId === params.c && a.memberId === member.id ? a : null);
    if (!f) return sendError(res, 404, 'NOT_FOUND', 'no such file');
    res.writeHead(200, { 'content-type': f.contentType, 'content-length': f.data.length });
    res.end(f.data);
  });

  router.on('GET', '/v2/conversations/:c/files/:f/docx/changes', (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    send(res, () => state.docxEdits.changes(params.c, params.f));
  });

  router.on('POST', '/v2/conversations/:c/files/:f/docx/resolve', async (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    send(res, () => state.docxEdits.resolve(params.c, params.f, body));
  });

  router.on('PUT', '/v2/conversations/:c/files/:f/docx/reviewed', async (req, res, { params, query }) => {
    if (!state.requireMember(req, res)) return;
    if (req.headers['content-type'] !== DOCX) return sendError(res, 415, 'UNSUPPORTED_MEDIA_TYPE', 'a Word document is expected');
    const bytes = await readBody(req);
    send(res, () => state.docxEdits.reviewed(params.c, params.f, query.get('baseFileId') ?? '', bytes));
  });
}
