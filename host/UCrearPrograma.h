#pragma once
// Tokenizer of the host's filter parameter.

// Splits Ugnnorma::gStParHpv into items: a word up to the next blank, or a
// text between double quotes (quotes mean something only as the opener and
// closer of an item). The items go, in order, into a new list stored in
// gSlParams; gStParHpv becomes the last item that begins with "AND ", or
// empty when none does. Linear in the length of the parameter.
void SepararParametros();
