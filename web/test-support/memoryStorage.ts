// A Storage in memory with an optional capacity in characters (keys and
// values), so tests can fill it up; `broken` makes every use throw, as an
// unreachable storage does.

export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  broken = false;
  // Reads work, every write is refused: a disk with no room left.
  full = false;

  constructor(private readonly capacity = Infinity) {}

  get length(): number {
    this.check();
    return this.items.size;
  }

  key(index: number): string | null {
    this.check();
    return [...this.items.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    this.check();
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.check();
    if (this.full) throw new DOMException("No space left on device.", "QuotaExceededError");
    const used = this.used() - (this.items.has(key) ? key.length + (this.items.get(key) ?? "").length : 0);
    if (used + key.length + value.length > this.capacity) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.check();
    this.items.delete(key);
  }

  clear(): void {
    this.check();
    this.items.clear();
  }

  // Everything stored, for assertions.
  snapshot(): Record<string, string> {
    return Object.fromEntries(this.items);
  }

  private used(): number {
    let n = 0;
    for (const [k, v] of this.items) n += k.length + v.length;
    return n;
  }

  private check(): void {
    if (this.broken) throw new DOMException("The storage is not available.", "SecurityError");
  }
}
