// Forced into every module source of the GNU Octave build: the module's host
// operations take the names of the adapter's, so that they never bind to
// Octave's own of the same names, whose counts are 64-bit.
#ifndef VELQOAO_HOST_OCTAVE_NAMES_H
#define VELQOAO_HOST_OCTAVE_NAMES_H

#define mxGetPr velqo_mxGetPr
#define mxGetScalar velqo_mxGetScalar
#define mxGetNumberOfElements velqo_mxGetNumberOfElements
#define mxGetM velqo_mxGetM
#define mxGetN velqo_mxGetN
#define mxGetNumberOfDimensions velqo_mxGetNumberOfDimensions
#define mxGetDimensions velqo_mxGetDimensions
#define mxIsEmpty velqo_mxIsEmpty
#define mxIsComplex velqo_mxIsComplex
#define mxIsNumeric velqo_mxIsNumeric
#define mxIsDouble velqo_mxIsDouble
#define mxIsChar velqo_mxIsChar
#define mxIsStruct velqo_mxIsStruct
#define mxIsSingle velqo_mxIsSingle
#define mxIsInt8 velqo_mxIsInt8
#define mxIsUint8 velqo_mxIsUint8
#define mxIsInt16 velqo_mxIsInt16
#define mxIsUint16 velqo_mxIsUint16
#define mxIsInt32 velqo_mxIsInt32
#define mxIsUint32 velqo_mxIsUint32
#define mxIsInt64 velqo_mxIsInt64
#define mxIsUint64 velqo_mxIsUint64
#define mxIsLogical velqo_mxIsLogical
#define mxGetString velqo_mxGetString
#define mxGetField velqo_mxGetField
#define mxCreateString velqo_mxCreateString
#define mxCreateDoubleMatrix velqo_mxCreateDoubleMatrix
#define mxDestroyArray velqo_mxDestroyArray
#define mxCalloc velqo_mxCalloc
#define mexMakeMemoryPersistent velqo_mexMakeMemoryPersistent
#define mxFree velqo_mxFree
#define mexCallMATLAB velqo_mexCallMATLAB
#define mexErrMsgTxt velqo_mexErrMsgTxt

#endif
