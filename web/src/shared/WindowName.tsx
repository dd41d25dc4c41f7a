// Stands in for a window's page until that page is built: names the window.
export function WindowName({ name }: { name: string }) {
  return (
    <header className="px-4 py-3">
      <h1 className="text-lg font-semibold">{name}</h1>
    </header>
  );
}
