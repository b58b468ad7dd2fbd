// Start-up restore of the stored session: the sealed tokens first, then who
// they belong to (the profile snapshot, else the cloud's answer). The boot
// is over only when both are known, so links that judge "who is signed in"
// wait for it.
import type { QueryClient } from '@tanstack/react-query';
import { log } from '../lib/log';
import { fetchMeAndOrgs, tryRestore } from './session';
import { seedFromSnapshots } from './snapshot';

/** Answers whether a stored session was found. */
export async function restoreStoredSession(client: QueryClient): Promise<boolean> {
  if (!(await tryRestore())) return false;
  let seeded = false;
  try {
    seeded = await seedFromSnapshots(client);
  } catch (e) {
    log.debug('boot snapshot seed failed; revalidating', e);
  }
  const probe = fetchMeAndOrgs().catch((e) => log.debug('boot-time members.me probe failed', e));
  if (!seeded) await probe;
  return true;
}
