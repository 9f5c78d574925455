SELECT ':A', "B:C" /* :D */ FROM T -- :E
WHERE X=:X