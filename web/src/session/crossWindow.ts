// Keeps this window's session mirror in step with the other window's
// changes. A window ignores the events it emitted itself.
import { api } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { listen, windowLabel } from '../ipc/core';
import { log } from '../lib/log';
import {
  clearLocalMirror, dropOrgData, ORG_CHANGED, session, SESSION_CHANGED, setMe, setMemberships, tryRestore,
  type MeAnswer, type Membership,
} from './session';

function isOwn(payload: unknown): boolean {
  const origin = (payload as { origin?: unknown } | null)?.origin;
  return origin === (windowLabel() ?? 'unknown');
}

async function fetchMe(): Promise<MeAnswer> {
  return queryClient.fetchQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>('/v2/members/me'), staleTime: 0 });
}

async function refetchOrgs(): Promise<void> {
  const orgs = await queryClient.fetchQuery({ queryKey: ['members', 'me', 'orgs'], queryFn: () => api.api.get<Membership[]>('/v2/members/me/orgs'), staleTime: 0 });
  setMemberships(orgs ?? []);
}

export async function onSessionChanged(): Promise<void> {
  try {
    const has = await tryRestore();
    if (!has) {
      clearLocalMirror();
      return;
    }
    const before = session.get();
    let me: MeAnswer;
    try {
      me = await fetchMe();
    } catch (e) {
      log.warn('auth-sync: me probe failed, keeping the current view', e);
      return;
    }
    if (before.member && me.member.id !== before.member.id) {
      queryClient.clear();
      dropOrgData();
      queryClient.setQueryData(['members', 'me'], me);
    } else if (me.session?.activeOrgId !== before.activeOrgId) {
      dropOrgData();
    }
    setMe(me);
    await refetchOrgs();
  } catch (e) {
    log.warn('auth-sync: session reconcile failed', e);
  }
}

export async function onOrgChanged(): Promise<void> {
  try {
    dropOrgData();
    setMe(await fetchMe());
    await refetchOrgs();
  } catch (e) {
    log.warn('auth-sync: org reconcile failed', e);
  }
}

/** Installs both listeners; answers a function that removes them. */
export function installCrossWindowSync(): () => void {
  const offs: Array<Promise<() => void>> = [
    listen(SESSION_CHANGED, (p) => !isOwn(p) && void onSessionChanged()),
    listen(ORG_CHANGED, (p) => !isOwn(p) && void onOrgChanged()),
  ];
  for (const o of offs) o.catch((e) => log.debug('cross-window listener unavailable', e));
  return () => {
    for (const o of offs) void o.then((off) => off()).catch(() => undefined);
  };
}
