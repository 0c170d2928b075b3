#!/usr/bin/python3
"""The scikit-learn side of ml_bench: the same work as the native benchmarks.

Input: a JSON file {"notes": [[label, text], ...], "csv": text, "features": [names]}.
Output: JSON {benchmark name: best time in milliseconds} on standard output.
"""
import io
import json
import sys
import time

import numpy as np
from sklearn.feature_extraction.text import CountVectorizer
from sklearn.linear_model import Ridge
from sklearn.naive_bayes import MultinomialNB
from sklearn.preprocessing import StandardScaler

STOP_WORDS = [
    "a", "ad", "al", "alla", "alle", "anche", "che", "chi", "con", "da", "dal", "degli", "dei", "del", "della",
    "delle", "di", "e", "è", "ed", "gli", "ha", "hai", "hanno", "i", "il", "in", "io", "la", "le", "lo", "ma",
    "mi", "nel", "nella", "non", "o", "per", "più", "se", "si", "su", "sul", "tra", "tu", "un", "una", "uno",
    "the", "and", "are", "as", "at", "be", "by", "for", "from", "has", "have", "is", "it", "of", "on", "or",
    "that", "this", "to", "was", "were", "will", "with", "your", "you", "we", "our"]
# Runs of two or more letters, as the native tokeniser.
LETTER_RUNS = r"[^\W\d_]{2,}"


def best(work, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        data = json.load(source)
    labels = [label for label, _ in data["notes"]]
    texts = [text for _, text in data["notes"]]

    def train_classifier():
        vectorizer = CountVectorizer(lowercase=True, token_pattern=LETTER_RUNS, stop_words=STOP_WORDS)
        counts = vectorizer.fit_transform(texts)
        return vectorizer, MultinomialNB(alpha=1.0).fit(counts, labels)

    vectorizer, classifier = train_classifier()

    def classify():
        return classifier.predict_proba(vectorizer.transform(texts))

    features = data["features"]

    def train_regression():
        table = np.loadtxt(io.StringIO(data["csv"]), delimiter=",", skiprows=1)
        x, y = table[:, :len(features)], table[:, len(features)]
        t = max(len(table) * 4 // 5, len(features) + 2)
        scaler = StandardScaler().fit(x[:t])
        model = Ridge(alpha=1e-6).fit(scaler.transform(x[:t]), y[:t])
        predicted = model.predict(scaler.transform(x[t:]))
        errors = y[t:] - predicted
        return scaler, model, np.mean(np.abs(errors)), np.sqrt(np.mean(errors ** 2))

    scaler, model, _, _ = train_regression()
    rows = np.loadtxt(io.StringIO(data["csv"]), delimiter=",", skiprows=1)[:, :len(features)]

    def predict_rows():
        return model.predict(scaler.transform(rows))

    json.dump({
        "BM_TrainClassifier": best(train_classifier),
        "BM_ClassifyNotes": best(classify),
        "BM_TrainRegression": best(train_regression),
        "BM_PredictRows": best(predict_rows),
    }, sys.stdout)


if __name__ == "__main__":
    main()
