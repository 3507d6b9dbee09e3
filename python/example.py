# SPDX-License-Identifier: MIT
import csv
import keybox

# Create a pair: keys of 12 bytes, records of 40.
for create, name, length in ((keybox.create_key_file, "people.ind", 12),
                             (keybox.create_data_file, "people.dat", 40)):
    try:
        create(name, length)
    except keybox.FileExists:
        pass

with keybox.Pair("people.ind", "people.dat") as people:
    for key, record in ((b"SMITH", b"John Smith, 1 High Street"),
                        (b"JONES", b"Ann Jones, 2 Low Street")):
        try:
            people.add(key, record)
        except keybox.KeyExists as e:
            print(key, e.code, e.text)
    print(people[b"SMITH"].rstrip())  # records come back blank-padded
    people["BROWN"] = "Bo Brown, 3 Mill Lane"  # str is stored as latin-1
    del people["BROWN"]
    try:
        people[b"BROWN"]
    except keybox.KeyNotFound as e:  # a KeyError too
        print("no BROWN:", e)
    print(people.get(b"BROWN", b"-"), len(people), b"JONES" in people)
    for key in people.keys(prefix=b"J"):  # in key order, from a prefix
        print(key.decode().rstrip())
    try:
        with people.transaction():  # both changes or neither
            del people[b"JONES"]
            people[b"JONES ANN"] = b"Ann Jones, 2 Low Street"
            raise RuntimeError("changed my mind")  # aborts the transaction
    except RuntimeError:
        pass
    print(b"JONES" in people, b"JONES ANN" in people)

    # The whole pair as CSV.
    with open("people.csv", "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["key", "record"])
        for key, record in people:
            writer.writerow([key.decode("latin-1").rstrip(), record.decode("latin-1").rstrip()])
print(open("people.csv").read())
