#!/usr/bin/python3
"""Recomputes the local statistics with scikit-learn and reports how far ours are.

Input (a JSON file named on the command line), written by
sklearn_crosscheck_test.cpp:
  classifier: {"documents": [[label, [token, ...]], ...],
               "queries": [{"tokens": [...], "shares": {label: share}}, ...]}
  regressions: [{"rows": [[feature values..., target], ...] (training rows),
                 "means": [...], "scales": [...], "coefficients": [...]}, ...]
Output (standard output, JSON): the largest absolute difference of the
classifier shares against MultinomialNB(alpha=1.0), of the coefficients
against Ridge(alpha=1e-6) on the same standardised features, and the largest
relative difference of the means and scales against numpy's.
"""
import json
import sys

import numpy as np
from sklearn.linear_model import Ridge
from sklearn.naive_bayes import MultinomialNB


def classifier_difference(case):
    documents = case["documents"]
    vocabulary = sorted({token for _, tokens in documents for token in tokens})
    column = {token: i for i, token in enumerate(vocabulary)}

    def counts(tokens):
        row = np.zeros(len(vocabulary))
        for token in tokens:
            if token in column:
                row[column[token]] += 1
        return row

    x = np.array([counts(tokens) for _, tokens in documents])
    y = [label for label, _ in documents]
    model = MultinomialNB(alpha=1.0).fit(x, y)
    worst = 0.0
    for query in case["queries"]:
        shares = model.predict_proba(counts(query["tokens"]).reshape(1, -1))[0]
        ours = query["shares"]
        if sorted(ours) != sorted(model.classes_):
            raise SystemExit("categories differ: %s against %s" % (sorted(ours), list(model.classes_)))
        for label, share in zip(model.classes_, shares):
            worst = max(worst, abs(share - ours[label]))
    return worst, len(case["queries"])


def regression_difference(case):
    rows = np.array(case["rows"], dtype=float)
    features, target = rows[:, :-1], rows[:, -1]
    means = np.array(case["means"])
    scales = np.array(case["scales"])
    moments = max(np.max(np.abs(features.mean(axis=0) - means) / np.abs(means)),
                  np.max(np.abs(features.std(axis=0, ddof=0) - scales) / scales))
    z = (features - means) / scales
    model = Ridge(alpha=1e-6, fit_intercept=True).fit(z, target)
    theirs = np.concatenate(([model.intercept_], model.coef_))
    return float(np.max(np.abs(theirs - np.array(case["coefficients"])))), float(moments)


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        data = json.load(source)
    shares, queries = classifier_difference(data["classifier"])
    coefficients = 0.0
    moments = 0.0
    for case in data["regressions"]:
        c, m = regression_difference(case)
        coefficients = max(coefficients, c)
        moments = max(moments, m)
    json.dump({"share_difference": shares, "queries": queries, "coefficient_difference": coefficients,
               "moment_difference": moments, "regressions": len(data["regressions"])}, sys.stdout)


if __name__ == "__main__":
    main()
