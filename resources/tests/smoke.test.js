// The harness itself: the real server starts in both modes and answers JSON errors under /api/.
const { test, expect } = require('./fixtures');

for (const userMode of ['single', 'multi']) {
  test.describe(`${userMode}-user server`, () => {
    test.use({ userMode });

    test('starts on its own port and answers unknown API paths with a JSON error', async ({ server, request }) => {
      expect(server.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      const res = await request.post('/api/no-such-endpoint', { data: {} });
      expect(res.status()).toBe(404);
      expect((await res.json()).error).toBeTruthy();
    });
  });
}
