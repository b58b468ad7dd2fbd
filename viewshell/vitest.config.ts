import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [
    {
      // The bundler inlines these as text and data URLs; tests only need their shape.
      name: 'inline-assets',
      enforce: 'pre',
      load(id) {
        if (id.endsWith('.woff2')) return 'export default "data:font/woff2;base64,"';
        if (id.endsWith('.css')) return `export default ${JSON.stringify('/* sheet */')}`;
        return null;
      },
    },
  ],
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    globals: true,
  },
});
