// Waits for files handed over by a later launch of the program.
window.__dorvPdfMore = (slots) => T.report({ more: slots });
T.report({ ready: true });
