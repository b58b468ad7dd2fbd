// The page's one document-set queue, wired to the session, the cloud's set
// endpoint, the core's upload commands and the "set-uploads.json" manifest.
// The screens that start sets and those that show their progress share it.
import { api, apiPath } from '../gateway/api';
import { invoke } from '../ipc/core';
import { invokeBinary, uploadHeaders } from '../ipc/binary';
import { keyValueFile } from '../lib/appState';
import { refreshIfNeeded, session } from '../session/session';
import { SetUploadQueue, type SetCounts, type SetQueueDeps } from './setQueue';

const MANIFEST_KEY = 'sets';
const manifest = keyValueFile('set-uploads.json');

export const setUploadDeps: SetQueueDeps = {
  identity() {
    const s = session.get();
    return s.hasToken && s.member && s.activeOrgId ? { humanId: s.member.id, orgId: s.activeOrgId } : null;
  },
  refreshSession: async () => {
    await refreshIfNeeded();
  },
  createSet: (body) => api.api.post<{ id: string; name: string; counts?: SetCounts }>(apiPath('collections'), body),
  uploadPath: (args) => invoke('set_upload_path', { ...args }),
  uploadBytes: (bytes, meta) => invokeBinary('set_upload_file', bytes, uploadHeaders(meta)),
  readManifest: () => manifest.get(MANIFEST_KEY),
  writeManifest: (sets) => manifest.set(MANIFEST_KEY, sets),
};

export const setUploadQueue = new SetUploadQueue(setUploadDeps);
