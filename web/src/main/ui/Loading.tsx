// The loading screen. index.html holds the same markup, so that the window
// shows it before any script has run; a test keeps the two the same.
export function Loading() {
  return (
    <main aria-busy="true" className="flex min-h-screen flex-col items-center justify-center gap-4 bg-surface text-fg">
      <img src="/brand/poses/sitting.webp" alt="" width={144} height={144} />
      <h1 className="font-display text-2xl font-semibold">Tessik</h1>
      <div
        role="progressbar"
        aria-label="Loading Tessik"
        className="h-1.5 w-40 overflow-hidden rounded-full bg-surface-sunken"
      >
        <div className="tessik-indeterminate h-full w-1/3 rounded-full bg-primary" />
      </div>
      <p className="text-sm text-fg-muted">Loading…</p>
    </main>
  );
}
