// The one failure of a model call: its message is a sentence for the user.
export class ProviderError extends Error {
  override readonly name = "ProviderError";
}

export function isProviderError(failure: unknown): failure is ProviderError {
  return failure instanceof ProviderError;
}
