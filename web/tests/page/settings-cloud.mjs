// Settings, organisation and billing routes for the page tests' fake cloud:
// one mutable state object per client, so a test can break or inspect it.
export function settingsState() {
  return {
    prefs: { emailNotifications: { 'run.completed': true, 'run.failed': false } },
    failPrefsPatch: false,
    sessions: [
      { id: 'ses_1', current: true, deviceName: 'Wendral desktop', os: 'Linux', lastActiveAt: '2026-12-16T09:00:00Z' },
      { id: 'ses_2', current: false, deviceName: 'Laptop', browser: 'Firefox', lastActiveAt: '2026-12-10T09:00:00Z' },
    ],
    password: 'pw',
    floor: { status: 200, body: { data: { minVersion: '0.1.0' } } },
  };
}

const ok = (data) => ({ status: 200, body: { data } });
const fail = (status, code, message = '') => ({ status, body: { error: { code, message } } });

export function addSettingsRoutes(cloud, s = settingsState()) {
  cloud.on(({ host, method, path, body }) => {
    if (host === 'api' && path === '/v2/system/client-floor' && method === 'GET') return s.floor;
    if (host === 'api' && path === '/v2/members/me/notification-prefs') {
      if (method === 'GET') return ok({ notificationPrefs: s.prefs });
      if (method === 'PATCH') {
        if (s.failPrefsPatch) return { status: 503, body: { error: { code: 'UNAVAILABLE', message: 'offline' } } };
        s.prefs = { emailNotifications: { ...s.prefs.emailNotifications, ...body.emailNotifications } };
        return ok({ notificationPrefs: s.prefs });
      }
    }
    if (host === 'auth' && path === '/v2/auth/sessions' && method === 'GET') return ok({ sessions: s.sessions });
    if (host === 'auth' && path === '/v2/auth/sessions/others' && method === 'DELETE') {
      const revoked = s.sessions.filter((x) => !x.current).length;
      s.sessions = s.sessions.filter((x) => x.current);
      return ok({ revoked });
    }
    if (host === 'auth' && path === '/v2/auth/password' && method === 'PATCH') {
      if (body.currentPassword !== s.password) return fail(422, 'PASSWORD_INCORRECT', 'wrong');
      s.password = body.newPassword;
      return ok({ revoked: 1 });
    }
    return undefined;
  });
  return s;
}
