// What a failed command says of the bridge itself, apart from the command's own refusal.

/** A failure that means the bridge did not answer at all, not a refused command. */
export const isUnreachable = (error: unknown): boolean => String(error instanceof Error ? error.message : error).includes('the back end is unreachable');

/** The bridge answered but no longer knows this tab's key: another run of the program. */
export const isOldKey = (error: unknown): boolean => /failed with HTTP status 401\b/.test(String(error instanceof Error ? error.message : error));
