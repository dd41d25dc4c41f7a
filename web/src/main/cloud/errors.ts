// The two kinds of cloud failure the pages tell apart: a reply with an
// error status (`ApiError`), and no reply at all (the platform's network
// failure, a TypeError from fetch).

export class ApiError extends Error {
  override readonly name = "ApiError";
  constructor(
    readonly status: number,
    message: string,
    // The reply body as parsed, or null.
    readonly body: unknown,
  ) {
    super(message);
  }
}

// The session could not be renewed and has been ended.
export class SignedOutError extends Error {
  override readonly name = "SignedOutError";
  constructor() {
    super("Your session ended. Sign in again.");
  }
}

// A request that got no reply: no connection, refused, reset, or a redirect
// refused because the request carried a credential.
export function isNetworkFailure(failure: unknown): boolean {
  return failure instanceof TypeError;
}

export function isAbort(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && (failure as { name?: unknown }).name === "AbortError";
}

export function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
}
