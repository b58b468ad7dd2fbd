// The extraction queue: at most four documents are extracted at once, in
// arrival order, and each picked file once (a failure is forgotten so a
// later round tries again).
export type Extract = (file: Blob) => Promise<string>;

export const EXTRACTIONS_AT_ONCE = 4;

export class ExtractionQueue {
  private cache = new WeakMap<object, Promise<string>>();
  private running = 0;
  private waiting: Array<() => void> = [];

  constructor(private readonly extract: Extract) {}

  private async slot<T>(work: () => Promise<T>): Promise<T> {
    if (this.running >= EXTRACTIONS_AT_ONCE) await new Promise<void>((resolve) => this.waiting.push(resolve));
    else this.running++;
    try {
      return await work();
    } finally {
      const next = this.waiting.shift();
      if (next) next();
      else this.running--;
    }
  }

  /** The file's extracted text: one promise per file while it succeeds. */
  text(file: Blob): Promise<string> {
    const known = this.cache.get(file);
    if (known) return known;
    const pending = this.slot(() => this.extract(file));
    this.cache.set(file, pending);
    pending.catch(() => {
      if (this.cache.get(file) === pending) this.cache.delete(file);
    });
    return pending;
  }
}
