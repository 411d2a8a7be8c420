// Splits a model that lies in the work folder, as the platform's model page does.
(async () => {
  T.report({
    split: await T.call('dorv_ifc_split', { path: 'projects/house.ifc' }),
    notIfc: await T.call('dorv_ifc_split', { path: 'projects/house.txt' }),
    missing: await T.call('dorv_ifc_split', { path: 'projects/none.ifc' }),
    listed: await T.call('dorv_list', { dir: 'projects/house.ifc.floors' }),
  });
})();
