// What the page sees before and after its first script.
T.report({ early: window.__TEST__.early, title: document.title,
           ipcWritable: Object.getOwnPropertyDescriptor(window, '__DORV_IPC__').writable });
